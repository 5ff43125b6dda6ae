#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include <wx/dialog.h>

class BookSource;
class wxTextCtrl;

// The text window of a source's test ("书源测试"): SourceTester runs on a
// thread of its own while the window shows its lines as they come; closing
// the window stops it. Main thread only, but for the tester's thread.
class SourceTestDialog : public wxDialog {
public:
    SourceTestDialog(wxWindow* parent, std::shared_ptr<const BookSource> source,
                     const std::string& keyword);
    // Stops the test and waits for its thread.
    ~SourceTestDialog() override;

    // What the window shows, and whether the test has ended.
    wxString Text() const;
    bool Finished() const { return m_finished.load(); }

    static const long ID_TEXTCTRL1;

private:
    void Append(const wxString& line);

    wxTextCtrl* m_text = nullptr;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_finished{false};
    std::thread m_worker;
};
