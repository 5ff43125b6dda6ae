#include "gui/sourcetestdialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "net/cthread.h"
#include "script/jsthread.h"
#include "sources/booksource.h"
#include "sources/sourcetester.h"

const long SourceTestDialog::ID_TEXTCTRL1 = wxNewId();

SourceTestDialog::SourceTestDialog(wxWindow* parent, std::shared_ptr<const BookSource> source,
                                   const std::string& keyword)
    : wxDialog(parent, wxID_ANY,
               wxString(L"书源测试 - ") + wxString::FromUTF8(source->name().c_str()),
               wxDefaultPosition, wxSize(640, 480), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    wxBoxSizer* column = new wxBoxSizer(wxVERTICAL);
    m_text = new wxTextCtrl(this, ID_TEXTCTRL1, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                            wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP, wxDefaultValidator,
                            "ID_TEXTCTRL1");
    column->Add(m_text, 1, wxEXPAND | wxALL, 5);
    column->Add(new wxButton(this, wxID_CLOSE, L"关闭"), 0, wxALIGN_RIGHT | wxALL, 5);
    SetSizer(column);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Destroy(); }, wxID_CLOSE);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Destroy(); });
    // The test asks the network: it runs beside the window, which stays
    // responsive and shows each line as the tester says it.
    m_worker = std::thread([this, source, keyword] {
        StopFlagBinding stopWith(&m_stop);
        SourceTester tester(source, [this](const std::string& line) {
            CallAfter([this, text = wxString::FromUTF8(line.c_str())] { Append(text); });
        });
        try {
            tester.run(keyword);
        } catch (int) {
            // Stopped: the window is closing.
        }
        JsThread::releaseCurrent();
        m_finished = true;
    });
}

SourceTestDialog::~SourceTestDialog() {
    m_stop = true;
    if (m_worker.joinable()) m_worker.join();
}

wxString SourceTestDialog::Text() const { return m_text->GetValue(); }

void SourceTestDialog::Append(const wxString& line) { m_text->AppendText(line + "\n"); }
