#pragma once

#include <wx/app.h>

// The application: registers the image formats, opens the main window, and
// at the end waits until every worker thread has really finished.
class firstApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;
};
