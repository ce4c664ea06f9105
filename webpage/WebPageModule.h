#pragma once

class QWidget;
class TWebPage;

// A new page, owned by parent, drawn by the web-engine module. The module is loaded by the
// first call and stays loaded until the program ends. It is looked for where the package
// installs it beside the program, then in the build tree (for tests and benches, which run
// copies of the program from elsewhere). Without it the page says why in its place, shows
// the program's own pages as plain rich text, and every Navigate fails.
TWebPage* MakeWebPage(QWidget* parent);
