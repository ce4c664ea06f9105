#include "EventSound.h"

#include <canberra.h>

void PlayEventSound(const char* eventId, const QString& description) {
    // One context for the whole run: it keeps the connection to the sound server.
    static ca_context* context = [] {
        ca_context* made = nullptr;
        if (ca_context_create(&made) != CA_SUCCESS)
            return static_cast<ca_context*>(nullptr);
        ca_context_change_props(made, CA_PROP_APPLICATION_NAME, "Velora", nullptr);
        return made;
    }();
    if (!context)
        return;
    ca_context_play(context, 0, CA_PROP_EVENT_ID, eventId, CA_PROP_EVENT_DESCRIPTION,
                    description.toUtf8().constData(), nullptr);
}
