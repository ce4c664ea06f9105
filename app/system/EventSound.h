#pragma once

#include <QString>

// Plays a sound of the desktop's sound theme by its event name ("phone-incoming-call") through
// the desktop's event-sound library, which honours the user's sound settings. Returns at once;
// where there is no sound system or no such sound, nothing is heard and nothing is reported.
void PlayEventSound(const char* eventId, const QString& description);
