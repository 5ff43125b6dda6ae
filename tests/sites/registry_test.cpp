#include <memory>

#include <gtest/gtest.h>

#include "sites/c17kdownengin.h"
#include "sites/c17kengin.h"
#include "sites/cengin.h"
#include "sites/cqidianengin.h"
#include "sites/cyisoureaderengin.h"

TEST(Registry, FiveSitesInFixedOrder) {
    ASSERT_EQ(5, CEngin::enginCount());
    const char* keys[] = {"yisou.com", "qidian.com", "baishuku.com", "99Reader", "17k.com"};
    for (int i = 0; i < 5; ++i) {
        ASSERT_NE(nullptr, CEngin::enginAt(i));
        EXPECT_EQ(wxString(keys[i]), CEngin::enginAt(i)->name) << i;
        EXPECT_EQ(CEngin::enginAt(i), CEngin::findEngin(keys[i])) << keys[i];
    }
    EXPECT_NE(nullptr, dynamic_cast<CyisouReaderEngin*>(CEngin::enginAt(0)));
    EXPECT_NE(nullptr, dynamic_cast<CqidianEngin*>(CEngin::enginAt(1)));
    EXPECT_NE(nullptr, dynamic_cast<C17kEngin*>(CEngin::enginAt(4)));
}

TEST(Registry, LookupsOutsideTheRegistryGiveNothing) {
    EXPECT_EQ(nullptr, CEngin::enginAt(-1));
    EXPECT_EQ(nullptr, CEngin::enginAt(CEngin::enginCount()));
    EXPECT_EQ(nullptr, CEngin::findEngin("99reader")) << "lookup is case-sensitive";
    EXPECT_EQ(nullptr, CEngin::findEngin("17K.COM"));
    EXPECT_EQ(nullptr, CEngin::findEngin(""));
    EXPECT_EQ(nullptr, CEngin::createDownEngin("gone.example"));
}

TEST(Registry, CreateDownEnginGivesTheSitesOwnDownEngin) {
    std::unique_ptr<CDownEngin> down(CEngin::createDownEngin("17k.com"));
    EXPECT_NE(nullptr, dynamic_cast<C17kDownEngin*>(down.get()));
}

namespace {
class ExtraEngin : public CEngin {
public:
    ExtraEngin() : CEngin("extra.example") {}
    void search(CURL*, const wxString&, int) override {}
    CDownEngin* newDownEngin() override { return nullptr; }
};
}  // namespace

TEST(Registry, ALaterEnginAppendsAndLeavesWhenDestroyed) {
    {
        ExtraEngin extra;
        EXPECT_EQ(6, CEngin::enginCount());
        EXPECT_EQ(&extra, CEngin::enginAt(5));
        EXPECT_EQ(&extra, CEngin::findEngin("extra.example"));
    }
    EXPECT_EQ(5, CEngin::enginCount());
    EXPECT_EQ(nullptr, CEngin::findEngin("extra.example"));
}
