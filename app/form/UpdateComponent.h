#pragma once

#include <QString>
#include <memory>

class TDesktopOperations;
class TwuDesktop;
class TwuWebUpdate;

// What the update component asks of the desktop: the window's own pending events and message
// boxes, the rest as the Qt desktop does it.
std::unique_ptr<TwuDesktop> MakeUpdateDesktop(TDesktopOperations& desktop);

// Sets the component up for the product's information page: its tags and captions, plain
// http on port 80, and no download of its own (the window installs an update itself, after
// asking).
void SetUpUpdateComponent(TwuWebUpdate& update, const QString& page);
