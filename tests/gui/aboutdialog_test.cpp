// The about dialog, opened by the main window's about command.
#include <wx/hyperlink.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>

#include "gui/aboutdialog.h"
#include "support/guitest.h"

namespace {

class AboutDialogTest : public GuiTest {
protected:
    void runAbout(std::function<void(AboutDialog&)> act) {
        whenShown<AboutDialog>(act);
        wxCommandEvent click;
        frame().OnAbout(click);
        EXPECT_EQ(nullptr, findTopLevel<AboutDialog>());
    }
};

}  // namespace

TEST_F(AboutDialogTest, ShowsThePictureNameAndHomePageLink) {
    openFrame();
    runAbout([&](AboutDialog& d) {
        EXPECT_EQ(L"关于...", d.GetTitle());
        EXPECT_EQ(wxSize(393, 170), d.GetClientSize());

        auto& picture = control<wxStaticBitmapBase>("ID_STATICBITMAP1", &d);
        EXPECT_EQ(&picture, d.Picture());
        ASSERT_TRUE(picture.GetBitmap().IsOk());
        EXPECT_EQ(wxSize(128, 128), picture.GetBitmap().GetSize());
        EXPECT_EQ(wxSize(112, 87), picture.GetSize());  // shown whole, scaled

        EXPECT_EQ("Tomeferry 0.9", control<wxStaticText>("ID_STATICTEXT1", &d).GetLabel());
        auto& link = control<wxHyperlinkCtrl>("ID_HYPERLINKCTRL2", &d);
        EXPECT_EQ(L"访问主页了解最新消息", link.GetLabel());
        EXPECT_EQ("http://www.tomeferry.org/", link.GetURL());
        EXPECT_EQ("OK", control<wxWindow>("wxID_OK", &d).GetLabel());

        // The picture and OK on the left, the two lines of text on the right.
        wxWindow& left = control<wxWindow>("ID_PANEL1", &d);
        wxWindow& right = control<wxWindow>("ID_PANEL2", &d);
        EXPECT_EQ(&left, picture.GetParent());
        EXPECT_EQ(&left, control<wxWindow>("wxID_OK", &d).GetParent());
        EXPECT_EQ(&right, link.GetParent());
        EXPECT_LT(left.GetPosition().x, right.GetPosition().x);
        click(d, wxID_OK);
    });
}

TEST_F(AboutDialogTest, OkAndTheCloseBoxBothEndTheDialog) {
    openFrame();
    int endedWith = 0;
    frame().SetStatusText("unchanged", 0);
    runAbout([&](AboutDialog& d) {
        click(d, wxID_OK);
        endedWith = d.GetReturnCode();
    });
    EXPECT_EQ(wxID_OK, endedWith);
    // The close box: the toolkit ends a dialog without a Cancel button
    // through its OK button.
    bool closed = false;
    runAbout([&](AboutDialog& d) {
        d.Close();
        closed = !d.IsModal();
    });
    EXPECT_TRUE(closed);
    EXPECT_EQ("unchanged", frame().GetStatusBar()->GetStatusText(0));
}
