// A complete task brought up to date: its index read again and compared
// with the one it holds by chapter address; new chapters fetched, kept ones
// taken from its archive; then the book made again exactly as a download of
// today's index would make it.
//
// Nothing is lost on the way: the new archive is written whole beside the
// old one (".new") before anything else changes, and that is the point of
// no return. A failure or a stop before it leaves the task, its archive and
// its book as they were; after it, the book, the task file and last the
// archive follow, and a start after a crash in between finishes them from
// the new archive, which stays until the very end (finishInterruptedUpdate).
#include "tasks/ctask.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "books/bookfile.h"
#include "books/chaptertexts.h"
#include "net/cthread.h"
#include "net/sitegate.h"
#include "sites/cdownengin.h"
#include "store/chapterarchive.h"
#include "store/disksync.h"
#include "store/settings.h"
#include "store/textfile.h"
#include "tasks/cdownevent.h"
#include "tasks/chapterfiletexts.h"
#include "text/gbk.h"

namespace {

std::string isoTimeNow() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Where each chapter of the new index comes from.
struct UpdatePlan {
    std::vector<size_t> fromArchive;  // per new position: old position, or npos to fetch
    int toFetch = 0;
    int added = 0;  // addresses the old index did not have
};

UpdatePlan planUpdate(const ChapterList& fresh, const ChapterArchive& old) {
    UpdatePlan plan;
    std::set<std::string> held;
    for (const ArchivedChapter& c : old.chapters()) held.insert(c.url);
    // Authors often post a placeholder and replace it: the last chapter
    // already held is fetched again.
    const std::string lastHeld = old.chapters().empty() ? std::string() : old.chapters().back().url;
    for (const ChapterEntry& entry : fresh) {
        if (held.count(entry.url) == 0) ++plan.added;
        size_t at = old.isOpen() ? old.find(entry.url) : std::string::npos;
        std::string text;
        // A chapter stored empty, or without its text, is fetched again too.
        if (at != std::string::npos && (entry.url == lastHeld || !old.text(at, text) || text.empty()))
            at = std::string::npos;
        plan.fromArchive.push_back(at);
        if (at == std::string::npos) ++plan.toFetch;
    }
    return plan;
}

void throwIfAskedToStop() {
    if (currentThreadAskedToStop()) throw 2;
}

struct UpdateResources {
    CURL* handle = nullptr;
    std::unique_ptr<CDownEngin> down;
    ~UpdateResources() {
        if (handle != nullptr) curl_easy_cleanup(handle);
    }
};

}  // namespace

wxString CTask::pendingArchivePath() const { return archivePath() + ".new"; }

void CTask::runUpdate() {
    GateScope passing(siteGate());
    postProgress(KIND_UPDATE_CHECKING, 0, nullptr);
    size_t written = 0;  // chapter files this check may have left
    try {
        UpdateResources res;
        res.handle = curl_easy_init();
        res.down.reset(createDownEngin());
        if (res.handle == nullptr || !res.down) throw 1;
        std::unique_ptr<ChapterList> fresh(res.down->getChapterList(res.handle, bookUrl));
        if (!fresh) throw 1;
        if (!sourceUrl.empty() && res.down->bookVariables() != sourceVariables) {
            sourceVariables = res.down->bookVariables();
            saveSourceFile();
        }
        // The book page was read with the index: what it says of the book
        // is taken as a fresh download takes it.
        learnBookDetails(res.handle, *res.down, SaveFormat == 1);
        written = fresh->size();
        ChapterArchive old(archivePath());
        UpdatePlan plan = planUpdate(*fresh, old);
        postProgress(KIND_UPDATE_FETCHING, plan.toFetch, nullptr);
        int fetched = 0;
        for (size_t p = 0; p < fresh->size(); ++p) {
            if (plan.fromArchive[p] != std::string::npos) continue;
            throwIfAskedToStop();
            const wxString next =
                p + 1 < fresh->size() ? gbkToWide((*fresh)[p + 1].url) : wxString();
            std::string text =
                res.down->getChapterText(res.handle, gbkToWide((*fresh)[p].url), next,
                                         CDownEngin::ChapterInfo{(*fresh)[p].title,
                                                                 static_cast<int>(p)});
            writeChapterFile(static_cast<int>(p), text);
            postProgress(KIND_UPDATE_CHAPTER, ++fetched, nullptr);
        }
        throwIfAskedToStop();

        ArchiveInfo info = old.info();
        if (info.identifier.empty()) info.identifier = makeBookIdentifier();
        info.checked = isoTimeNow();
        info.added = plan.added;
        {
            ChapterArchiveWriter writer(pendingArchivePath());
            ChapterFileTexts files(*this);
            std::string text;
            for (size_t p = 0; p < fresh->size(); ++p) {
                const ChapterEntry& entry = (*fresh)[p];
                bool ok = plan.fromArchive[p] != std::string::npos
                              ? old.text(plan.fromArchive[p], text)
                              : files.text(p, text) == ChapterTexts::Read::Text;
                if (!ok || !writer.add(entry.url, entry.title, &text)) throw BookWriteFailedText;
            }
            if (!writer.commit(info)) throw BookWriteFailedText;
        }
        finishUpdate(true);
        postProgress(KIND_UPDATE_DONE, plan.added, chapters.get());
    } catch (int code) {
        removeChapterFiles(written);
        postProgress(code == 2 ? KIND_UPDATE_STOPPED : KIND_UPDATE_FAILED, 0, nullptr);
    } catch (...) {
        removeChapterFiles(written);
        postProgress(KIND_UPDATE_FAILED, 0, nullptr);
    }
}

void CTask::finishUpdate(bool onlyIfChanged) {
    const std::string pending = nativePath(pendingArchivePath());
    std::unique_ptr<ChapterArchive> archive(new ChapterArchive(pendingArchivePath()));
    if (!archive->isOpen()) {
        std::remove(pending.c_str());
        throw BookWriteFailedText;
    }
    ChapterList list;
    for (const ArchivedChapter& c : archive->chapters()) {
        ChapterEntry entry;
        entry.url = c.url;
        entry.title = c.title;
        entry.done = true;
        list.push_back(entry);
    }
    const size_t oldCount = chapters->size();
    ChapterList before = *chapters;
    *chapters = list;
    chapterCount = static_cast<int>(list.size());
    try {
        ArchiveTexts texts(*archive);
        if (SaveFormat == 0)
            writeTxtFile(texts, onlyIfChanged);
        else if (SaveFormat == 1)
            writeEpubFile(texts, archive->info().identifier, onlyIfChanged);
    } catch (...) {
        // The book cannot be made (its folder, the disk): the update is
        // given up and the task keeps what it had.
        *chapters = before;
        chapterCount = static_cast<int>(before.size());
        archive.reset();
        std::remove(pending.c_str());
        throw;
    }
    archive.reset();
    // The task file is saved while the new archive still waits beside the
    // old one, and the archive takes its place last: whatever ends the
    // program in between (a kill, a power cut) leaves the new archive for
    // the next start to finish from, never a new archive under an old task
    // file that no start could tell apart from a finished update.
    stage = STAGE_COMPLETE;
    saveFile();
    const std::string archiveFile = nativePath(archivePath());
    if (std::rename(pending.c_str(), archiveFile.c_str()) != 0) throw BookWriteFailedText;
    DiskSync::syncFolderOf(archiveFile);
    removeChapterFiles(std::max(oldCount, list.size()));
}

void CTask::finishInterruptedUpdate() {
    if (!wxFileExists(pendingArchivePath())) return;
    if (stage != STAGE_COMPLETE) {
        std::remove(nativePath(pendingArchivePath()).c_str());
        return;
    }
    // A new archive that cannot be read, or whose book cannot be made, is
    // removed by finishUpdate and the task keeps what it had; one that only
    // could not take its place (the task file or the rename failed) stays
    // for the next start.
    try {
        finishUpdate(true);
    } catch (...) {
    }
}
