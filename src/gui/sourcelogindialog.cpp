#include "gui/sourcelogindialog.h"

#include <optional>

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "net/cthread.h"
#include "rules/sourcerule.h"
#include "script/jsthread.h"
#include "script/scriptlog.h"
#include "script/sourceconnection.h"
#include "script/sourcestate.h"
#include "sources/booksource.h"
#include "sources/booksourcestore.h"

const long SourceLoginDialog::ID_BUTTON_LOGIN = wxNewId();
const long SourceLoginDialog::ID_BUTTON_LOGOUT = wxNewId();

namespace {

wxString wide(const std::string& utf8) { return wxString::FromUTF8(utf8.data(), utf8.size()); }

}  // namespace

SourceLoginDialog::SourceLoginDialog(wxWindow* parent, std::shared_ptr<const BookSource> source,
                                     BookSourceStore& store)
    : wxDialog(parent, wxID_ANY, wxString(L"登录 - ") + wide(source->name()), wxDefaultPosition,
               wxDefaultSize, wxDEFAULT_DIALOG_STYLE),
      m_source(std::move(source)),
      m_store(store),
      m_form(m_source->login().fields()) {
    wxBoxSizer* column = new wxBoxSizer(wxVERTICAL);
    wxFlexGridSizer* grid = new wxFlexGridSizer(2, 5, 5);
    grid->AddGrowableCol(1);
    const std::map<std::string, std::string> kept = m_source->login().loggedIn()
                                                        ? m_source->connection()->state()->loginInfo()
                                                        : std::map<std::string, std::string>();
    wxBoxSizer* buttons = new wxBoxSizer(wxHORIZONTAL);
    for (const LoginField& field : m_form) {
        if (field.kind == LoginField::Kind::Button) {
            wxButton* button = new wxButton(this, wxID_ANY, wide(field.name));
            const size_t index = m_buttons.size();
            button->Bind(wxEVT_BUTTON, [this, index](wxCommandEvent&) {
                size_t seen = 0;
                for (const LoginField& f : m_form)
                    if (f.kind == LoginField::Kind::Button && seen++ == index) return Start(&f);
            });
            m_buttons.push_back(button);
            buttons->Add(button, 0, wxALL, 3);
            continue;
        }
        grid->Add(new wxStaticText(this, wxID_ANY, wide(field.name)), 0,
                  wxALIGN_CENTER_VERTICAL);
        const bool secret = field.kind == LoginField::Kind::Password;
        // A kept password is not shown again, not even as dots.
        const auto found = kept.find(field.name);
        const wxString value = found == kept.end() || secret ? wxString() : wide(found->second);
        wxTextCtrl* box = new wxTextCtrl(this, wxID_ANY, value, wxDefaultPosition,
                                         wxSize(220, -1), secret ? wxTE_PASSWORD : 0);
        grid->Add(box, 1, wxEXPAND);
        m_boxes.emplace_back(field.name, box);
    }
    column->Add(grid, 0, wxALL | wxEXPAND, 8);
    if (!m_buttons.empty()) column->Add(buttons, 0, wxLEFT | wxRIGHT, 5);
    m_result = new wxStaticText(this, wxID_ANY,
                                m_source->login().loggedIn() ? L"已登录" : wxString());
    column->Add(m_result, 0, wxALL | wxEXPAND, 8);
    wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxButton(this, ID_BUTTON_LOGIN, L"登录"), 0, wxALL, 3);
    row->Add(new wxButton(this, ID_BUTTON_LOGOUT, L"退出登录"), 0, wxALL, 3);
    row->AddStretchSpacer(1);
    row->Add(new wxButton(this, wxID_CLOSE, L"关闭"), 0, wxALL, 3);
    column->Add(row, 0, wxALL | wxEXPAND, 5);
    SetSizerAndFit(column);
    SetEscapeId(wxID_CLOSE);
    Bind(wxEVT_BUTTON, &SourceLoginDialog::OnLogin, this, ID_BUTTON_LOGIN);
    Bind(wxEVT_BUTTON, &SourceLoginDialog::OnLogout, this, ID_BUTTON_LOGOUT);
}

SourceLoginDialog::~SourceLoginDialog() {
    m_stop = true;
    Join();
}

wxTextCtrl* SourceLoginDialog::Field(const std::string& name) const {
    for (const auto& [field, box] : m_boxes)
        if (field == name) return box;
    return nullptr;
}

wxString SourceLoginDialog::Result() const { return m_result->GetLabel(); }

std::map<std::string, std::string> SourceLoginDialog::Values() const {
    std::map<std::string, std::string> values;
    for (const auto& [field, box] : m_boxes) values[field] = box->GetValue().utf8_string();
    return values;
}

void SourceLoginDialog::OnLogin(wxCommandEvent&) { Start(nullptr); }

void SourceLoginDialog::OnLogout(wxCommandEvent&) {
    if (m_busy) return;
    m_source->login().logout();
    m_store.saveState();
    m_result->SetLabel(L"已退出登录");
}

void SourceLoginDialog::Start(const LoginField* button) {
    if (m_busy) return;
    Join();
    m_busy = true;
    m_result->SetLabel(button == nullptr ? L"正在登录..." : L"请稍候...");
    const std::map<std::string, std::string> values = Values();
    const std::shared_ptr<const BookSource> source = m_source;
    const std::optional<LoginField> pressed =
        button == nullptr ? std::nullopt : std::optional<LoginField>(*button);
    m_worker = std::thread([this, source, values, pressed] {
        StopFlagBinding stopWith(&m_stop);
        LoginOutcome outcome;
        try {
            RuleScope scope = source->newScope();
            const SourceLogin login = source->login();
            outcome = pressed ? login.press(*pressed, values, scope) : login.login(values, scope);
        } catch (int) {
            outcome.message = "已停止";
        } catch (const std::exception& e) {
            outcome.message = e.what();
        }
        JsThread::releaseCurrent();
        if (!m_stop) {
            ++m_posted;
            CallAfter([this, outcome] {
                --m_posted;
                Finish(outcome);
            });
        }
        m_busy = false;
    });
}

void SourceLoginDialog::Finish(const LoginOutcome& outcome) {
    m_store.saveState();
    if (!outcome.openUrl.empty()) {
        // A button that is an address: the reader's browser opens it.
        wxLaunchDefaultBrowser(wide(outcome.openUrl));
        m_result->SetLabel(wxString());
        return;
    }
    m_result->SetLabel(wide(ScriptLog::withoutSecrets(outcome.message)));
    Layout();
}

void SourceLoginDialog::Join() {
    if (m_worker.joinable()) m_worker.join();
}
