#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <wx/string.h>

#include "books/bookfile.h"
#include "books/bookoutline.h"
#include "net/cthreadtarget.h"
#include "sites/cdownengin.h"
#include "store/datafolder.h"

class CDownEngin;
class ChapterTexts;
class MarkSaver;
class SiteGate;
typedef void CURL;

// How far a task's download has come (CTask::stage).
constexpr int STAGE_NEW = 0;          // nothing fetched yet
constexpr int STAGE_INDEXED = 1;      // index fetched, no chapter in this attempt yet
constexpr int STAGE_DOWNLOADING = 2;  // chapter pages are being fetched
constexpr int STAGE_DOWNLOADED = 3;   // every chapter on disk, book not written
constexpr int STAGE_COMPLETE = 4;     // book written

// The state of a task's current or last attempt (CTask::runState).
constexpr int RUN_WAITING = 0;  // not running, may be started
constexpr int RUN_ACTIVE = 1;   // a worker is on it
constexpr int RUN_STOPPED = 2;  // the worker was told to stop
constexpr int RUN_ERROR = 3;    // gave up; waits for the user

// Where a complete task's check for new chapters stands (CTask::update).
constexpr int UPDATE_NONE = 0;      // none since the program started
constexpr int UPDATE_CHECKING = 1;  // reading the index again
constexpr int UPDATE_FETCHING = 2;  // fetching the chapters it needs
constexpr int UPDATE_DONE = 3;      // done; updateAdded new chapters
constexpr int UPDATE_FAILED = 4;    // failed; the old book stands

// The highest task number handed out so far; only grows. Replaced by the
// number in the task index when the task list loads.
extern long lastTaskId;

// One book on the download list. The task list owns one copy, shown on the
// download page; a running worker owns a private clone. Each copy is changed
// only on the thread that owns it.
//
// On disk a task is its task file "%05ld.cfg" and one chapter file
// "%05ld-%04d.txt" per downloaded chapter, all in DataFolder, all GBK text
// with CR LF line ends.
class CTask : public CThreadTarget {
public:
    // A new task: takes the next task number and writes its task file.
    CTask(const wxString& site, const wxString& title, const wxString& bookUrl,
          const wxString& author, const wxString& size);
    // A new task of a book source: its source file (which source, by its
    // address) is written before the task file, so that no task of a source
    // is ever without it.
    CTask(const wxString& site, const wxString& title, const wxString& bookUrl,
          const wxString& author, const wxString& size, const std::string& sourceUrl);
    // The task with this number, read back from its task file; runState 0.
    explicit CTask(int taskId);
    CTask(const CTask& other);
    CTask& operator=(const CTask& other);
    ~CTask() override;

    // The download run, or (with checkForUpdate set) the check of a
    // complete task for new chapters; on the worker thread, on the clone.
    // Returns 0.
    int run() override;
    // A deep copy (its own chapter list), owned by the caller.
    CTask* clone() const override;
    int targetId() const override { return id; }
    // Posts the kind-6 progress event; called by the ending worker.
    void announceEnded() override;

    // Posts a progress event for this task to the main window; the event
    // gets its own copy of `list` when one is given. Any thread.
    void postProgress(int kind, int value, const ChapterList* list);
    // Applies a progress event to this task (the task list's copy), on the
    // main thread.
    void applyProgress(int kind, int value, const ChapterList* list);

    // filePath from id and DataFolder.
    void makeFilePath();
    // Sets chapterCount to the list's length and replaces the task file.
    // A file that cannot be written is not reported.
    void saveFile();
    // saveFile for when only done marks changed since this copy's last save:
    // the file is rewritten from the bytes saved then, with the new marks.
    void saveDoneMarks();
    // The task file's bytes and where each done mark stands in them.
    struct FileImage {
        std::string bytes;
        std::vector<size_t> markAt;
    };
    // What saveDoneMarks writes, for a writer on another thread (the mark
    // saver's); valid until this copy is saved or changed again.
    const FileImage& doneMarksImage();
    // Reads the task file; what cannot be read keeps its initial value
    // (empty texts, 0). Never trusts the stored chapter count for memory.
    void loadFile();
    // Once its worker has ended, the window's copy takes the done marks the
    // worker saved (when the file lists the same chapters): it heard of
    // each chapter as it was written, before it was synced, and must not
    // save a mark the worker could not make good.
    void takeSavedDoneMarks();
    // Replaces chapter file `position` with `text` up to its first NUL byte,
    // LF written as CR LF. Not reported when it fails. Not synced: whoever
    // relies on it syncs it (the mark saver before the marks).
    void writeChapterFile(int position, const std::string& text);
    // Removes every chapter file of the list, the task file, the source
    // file, the details file and the archive.
    void deleteFiles();
    // The task's source file: DataFolder + separator + "%05ld.source", a
    // JSON object with the source's address and the values its rules stored
    // for the book. Only tasks of book sources have one.
    wxString sourceFilePath() const;
    void saveSourceFile() const;
    // The task's details file (bookdetails.h): DataFolder + separator +
    // "%05ld.book". Only tasks whose site describes its books have one.
    wxString detailsPath() const;
    // DataFolder + separator + "%05ld-%04d.txt".
    wxString chapterFilePath(int position) const;
    // Removes the chapter files 0 … count − 1 that exist.
    void removeChapterFiles(size_t count) const;

    // Join the chapter files into the book in SaveTo: plain text (CR LF,
    // as TextEncoding says) or EPUB 2 (format 0 or 1; any other: no book). The chapters go
    // into the task's archive first, and the book is made from it; the book
    // is complete and in place, and the task saved as complete, before any
    // chapter file is removed. An EPUB book first learns what its site says
    // of it (its page's description, its cover), once, through the site's
    // gate. Throw FolderCreateFailedText when SaveTo cannot be made,
    // BookWriteFailedText when the archive or the book cannot be written,
    // ChineseConversionFailedText (bookconversion.h) when the conversion
    // the settings ask for cannot be loaded, (EPUB only) ChapterMissingText
    // when a chapter file is missing, and the integer 2 when the worker is
    // asked to stop while the site is asked; the chapter files stay then.
    // completeBook leaves the chapter files to its caller: the download run
    // removes them after telling the window, so that a reader sees the book
    // complete without waiting for thousands of files to go; writeTxtBook
    // and writeEpubBook remove them at once. Worker thread, on the clone.
    void writeTxtBook();
    void writeEpubBook();
    void completeBook(long format);
    // The book alone, from any texts, written atomically into SaveTo by the
    // book writers (books/); with onlyIfChanged a book already there with
    // the same content (the same bytes; for EPUB the same entries) is left
    // untouched. Throw as above.
    void writeTxtFile(ChapterTexts& texts, bool onlyIfChanged = false) const;
    void writeEpubFile(ChapterTexts& texts, const std::string& identifier,
                       bool onlyIfChanged = false) const;
    // What the book writers need of the task: title, site, author, the
    // address readers are shown (a book source's link without its options),
    // the chapters and, for EPUB, the details file's description and cover.
    BookOutline bookOutline(bool withDetails) const;
    // The task's archive of its chapters: DataFolder + "%05ld.zip".
    wxString archivePath() const;
    // The name of the task's book file (bookFileNameFor).
    wxString bookFileName(const wxString& extension) const {
        return bookFileNameFor(title, site, extension);
    }

    int id = 0;
    wxString site;
    wxString title;
    wxString bookUrl;
    wxString author;
    wxString size;
    int stage = STAGE_NEW;
    int paused = 0;
    int runState = RUN_WAITING;
    // The chapter index in site order; never null.
    std::unique_ptr<ChapterList> chapters;
    wxString filePath;
    int chapterCount = 0;
    // The book source the task belongs to (bookSourceUrl, UTF-8), empty for
    // the program's own sites; and what its rules stored for the book.
    std::string sourceUrl;
    CDownEngin::BookVariables sourceVariables;

    // Checking for new chapters (not stored; see UPDATE_*). The worker's
    // clone of a complete task runs a check instead of a download when
    // checkForUpdate is set.
    bool checkForUpdate = false;
    int update = UPDATE_NONE;
    int updateTotal = 0;  // chapters the check fetches
    int updateDone = 0;   // of those, fetched
    int updateAdded = 0;  // new chapters the last check added
    // Seconds left of the wait before the next attempt (the list's copy).
    int retryWait = 0;

    // A check for new chapters that was committed but not finished (the
    // program ended in between) is finished: the book made and the task
    // saved from the new archive. Main thread, no worker on the task.
    void finishInterruptedUpdate();
    wxString pendingArchivePath() const;  // archivePath() + ".new"

private:
    // The bytes this copy last saved or handed out. Not copied: a copy
    // starts without one.
    std::unique_ptr<FileImage> m_image;
    void buildImage();
    // Refusals (throttle and challenge pages) of each chapter in this run.
    static constexpr int MaxRefusals = 3;
    std::map<size_t, int> m_refusals;

    enum class AttemptEnd { Finished, Stopped };
    // One download attempt: a handle and a down-engine of its own.
    // Failures count in `failures`; Stopped when a checkpoint saw a stop.
    AttemptEnd attempt(int& failures);
    // Stage 4, saved. The book writers do it between putting the book in
    // place and removing the chapter files: a crash in between then leaves a
    // complete task with chapter files the next start removes, never a
    // downloaded task whose book the next start would make again from the
    // chapters that are left.
    void recordComplete();
    AttemptEnd downloadChapters(CURL* handle, CDownEngin& down);
    AttemptEnd fetchChapters(int connections);
    void keepChapter(size_t position, const std::string& text, MarkSaver& marks);
    bool keepRefused(size_t position);
    bool waitBeforeRetry(int failures);
    static constexpr int LongestRetryWaitUnits = 60;
    // The site's gate (its engine's, or its book source's) and the rate its
    // source asks for.
    std::shared_ptr<SiteGate> siteGate() const;
    std::string siteRate() const;
    // The check for new chapters (see ctask_update.cpp).
    void runUpdate();
    int fetchUpdate(CURL* handle, CDownEngin& down);
    // Makes the book and the task of the new archive at pendingArchivePath,
    // then puts the archive in place and removes the chapter files.
    void finishUpdate(bool onlyIfChanged);
    // What the site says of the book, for its EPUB (ctask_bookdetails.cpp),
    // kept in the details file: after the down-engine has read the index,
    // the book page's description it read, and with wantCover a cover
    // address not fetched before; before an EPUB is first written, the
    // book page (unless read before) and the cover, on a handle and
    // down-engine of its own, through the site's gate. A failure leaves
    // the details as they were (a cover that fails is not asked for
    // again); throw the integer 2 when the worker is asked to stop.
    void learnBookDetails(CURL* handle, CDownEngin& down, bool wantCover);
    void learnBookDetailsBeforeEpub();
    // The down-engine of the task's site or book source, or null when it
    // is no longer registered. Owned by the caller.
    CDownEngin* createDownEngin() const;
    void loadSourceFile();

    void resetFields();
};

// The progress column's text for a task.
wxString statusText(const CTask& task);
