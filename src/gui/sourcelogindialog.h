#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <wx/dialog.h>

#include "script/sourcelogin.h"

class BookSource;
class BookSourceStore;
class wxButton;
class wxStaticText;
class wxTextCtrl;

// A source's login ("登录"): the fields of its form (a password hidden as
// it is typed), its buttons, "登录" and "退出登录". The login runs on a
// thread of its own; the window shows its result ("登录成功" or what the
// site said) and keeps what it stored. Closing the window stops a login
// that still runs. Main thread only, but for the login's thread.
class SourceLoginDialog : public wxDialog {
public:
    SourceLoginDialog(wxWindow* parent, std::shared_ptr<const BookSource> source,
                      BookSourceStore& store);
    // Stops a login that runs and waits for its thread.
    ~SourceLoginDialog() override;

    // For tests: the fields' boxes by name, the result line, whether a
    // login (or a button's script) runs.
    wxTextCtrl* Field(const std::string& name) const;
    wxString Result() const;
    bool Busy() const { return m_busy.load() || m_posted.load() > 0; }

    void OnLogin(wxCommandEvent& event);
    void OnLogout(wxCommandEvent& event);

    static const long ID_BUTTON_LOGIN;
    static const long ID_BUTTON_LOGOUT;

private:
    std::map<std::string, std::string> Values() const;
    // Runs the form's button (or the login when `button` is null) on the
    // login's thread.
    void Start(const LoginField* button);
    void Finish(const LoginOutcome& outcome);
    void Join();

    std::shared_ptr<const BookSource> m_source;
    BookSourceStore& m_store;
    std::vector<LoginField> m_form;
    std::vector<std::pair<std::string, wxTextCtrl*>> m_boxes;
    std::vector<wxButton*> m_buttons;
    wxStaticText* m_result = nullptr;
    std::thread m_worker;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_busy{false};
    std::atomic<int> m_posted{0};
};
