#include "tasks/ctask.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include <wx/filefn.h>
#include <wx/utils.h>

#include <nlohmann/json.hpp>

#include "store/textfile.h"
#include "text/gbk.h"

long lastTaskId = 0;

namespace {

// The source of a task whose source file does not read: no source has it,
// so the task ends in the error state instead of passing for one of the
// program's own sites.
const char* const UnreadableSource = "unreadable:";

// A made-up entry of a damaged task file costs memory but holds nothing, so
// their number is bounded twice: by what the file could have held (every
// stored entry takes at least three line ends) and by far more chapters
// than any book on the sites has.
constexpr long long MinBytesPerEntry = 3;
constexpr long long MaxMadeUpEntries = 100000;

// One line of the task file: line ends inside a value would shift every
// later line, and a line longer than the reader takes would make the rest of
// the file unreadable, so both are kept out (line ends become blanks, an
// over-long value is cut at a character boundary).
void appendLine(std::string& out, const std::string& value) {
    size_t length =
        value.size() <= MaxTextLine ? value.size() : gbkSafeLength(value.data(), MaxTextLine);
    size_t start = out.size();
    out.append(value, 0, length);
    std::replace_if(
        out.begin() + static_cast<std::ptrdiff_t>(start), out.end(),
        [](char c) { return c == '\r' || c == '\n'; }, ' ');
    out += "\r\n";
}

void appendLine(std::string& out, const wxString& value) { appendLine(out, wideToGbk(value)); }

void appendLine(std::string& out, long value) { appendLine(out, std::to_string(value)); }

// The eight lines before the chapter entries.
std::string taskFileHeader(const CTask& task) {
    std::string out;
    appendLine(out, task.title);
    appendLine(out, static_cast<long>(task.paused));
    appendLine(out, task.site);
    appendLine(out, task.bookUrl);
    appendLine(out, task.author);
    appendLine(out, task.size);
    appendLine(out, static_cast<long>(task.stage));
    appendLine(out, static_cast<long>(task.chapters->size()));
    return out;
}

void readText(LineFileReader& in, wxString& field) {
    std::string line;
    if (in.next(line)) field = gbkToWide(line);
}

void readNumber(LineFileReader& in, int& field) {
    std::string line;
    if (in.next(line)) parseLeadingInt(line, field);
}

// Reads one chapter entry; false when not even its title line was there.
bool readEntry(LineFileReader& in, ChapterEntry& entry) {
    bool stored = in.next(entry.title);
    in.next(entry.url);
    std::string mark;
    entry.done = in.next(mark) && mark == "1";
    return stored;
}

// A task resumes at stage 2 once any chapter is done, and falls back from
// stage 3 or 4 to 2 when a chapter is missing.
int stageAfterEntry(int stage, bool done) {
    if (done && stage <= STAGE_DOWNLOADING) return STAGE_DOWNLOADING;
    if (!done && stage > STAGE_INDEXED) return STAGE_DOWNLOADING;
    return stage;
}

void removeIfPresent(const wxString& path) { std::remove(nativePath(path).c_str()); }

}  // namespace


CTask::CTask(const wxString& site, const wxString& title, const wxString& bookUrl,
             const wxString& author, const wxString& size)
    : id(static_cast<int>(++lastTaskId)),
      site(site),
      title(title),
      bookUrl(bookUrl),
      author(author),
      size(size),
      chapters(new ChapterList) {
    makeFilePath();
    saveFile();
}

CTask::CTask(const wxString& site, const wxString& title, const wxString& bookUrl,
             const wxString& author, const wxString& size, const std::string& source)
    : id(static_cast<int>(++lastTaskId)),
      site(site),
      title(title),
      bookUrl(bookUrl),
      author(author),
      size(size),
      chapters(new ChapterList),
      sourceUrl(source) {
    makeFilePath();
    if (!sourceUrl.empty()) saveSourceFile();
    saveFile();
}

CTask::CTask(int taskId) : id(taskId), chapters(new ChapterList) {
    makeFilePath();
    loadFile();
    runState = RUN_WAITING;
}

CTask::CTask(const CTask& other)
    : CThreadTarget(other),
      id(other.id),
      site(other.site),
      title(other.title),
      bookUrl(other.bookUrl),
      author(other.author),
      size(other.size),
      stage(other.stage),
      paused(other.paused),
      runState(other.runState),
      chapters(new ChapterList(*other.chapters)),
      filePath(other.filePath),
      chapterCount(other.chapterCount),
      sourceUrl(other.sourceUrl),
      sourceVariables(other.sourceVariables),
      checkForUpdate(other.checkForUpdate),
      update(other.update),
      updateTotal(other.updateTotal),
      updateDone(other.updateDone),
      updateAdded(other.updateAdded),
      retryWait(other.retryWait) {}

CTask& CTask::operator=(const CTask& other) {
    if (this == &other) return *this;
    m_image.reset();
    id = other.id;
    site = other.site;
    title = other.title;
    bookUrl = other.bookUrl;
    author = other.author;
    size = other.size;
    stage = other.stage;
    paused = other.paused;
    runState = other.runState;
    *chapters = *other.chapters;
    filePath = other.filePath;
    chapterCount = other.chapterCount;
    sourceUrl = other.sourceUrl;
    sourceVariables = other.sourceVariables;
    checkForUpdate = other.checkForUpdate;
    update = other.update;
    updateTotal = other.updateTotal;
    updateDone = other.updateDone;
    updateAdded = other.updateAdded;
    retryWait = other.retryWait;
    return *this;
}

CTask::~CTask() = default;

CTask* CTask::clone() const { return new CTask(*this); }

void CTask::makeFilePath() {
    filePath = DataFolder + wxFILE_SEP_PATH + wxString::Format("%05ld.cfg", static_cast<long>(id));
}

wxString CTask::chapterFilePath(int position) const {
    return DataFolder + wxFILE_SEP_PATH +
           wxString::Format("%05ld-%04d.txt", static_cast<long>(id), position);
}

void CTask::buildImage() {
    chapterCount = static_cast<int>(chapters->size());
    auto image = std::make_unique<FileImage>();
    image->bytes = taskFileHeader(*this);
    image->bytes.reserve(image->bytes.size() + chapters->size() * 96);
    image->markAt.reserve(chapters->size());
    for (const ChapterEntry& entry : *chapters) {
        appendLine(image->bytes, entry.title);
        appendLine(image->bytes, entry.url);
        image->markAt.push_back(image->bytes.size());
        image->bytes += entry.done ? "1\r\n" : "0\r\n";
    }
    m_image = std::move(image);
}

void CTask::saveFile() {
    buildImage();
    replaceFileAtomically(filePath, m_image->bytes);
}

const CTask::FileImage& CTask::doneMarksImage() {
    // When only done marks changed since this copy's last save (the header
    // and the number of entries are as they were), the saved bytes get the
    // current marks instead of being built again.
    bool onlyMarksChanged = m_image && m_image->markAt.size() == chapters->size() &&
                            m_image->bytes.rfind(taskFileHeader(*this), 0) == 0;
    if (!onlyMarksChanged) {
        buildImage();
        return *m_image;
    }
    for (size_t k = 0; k < chapters->size(); ++k)
        m_image->bytes[m_image->markAt[k]] = (*chapters)[k].done ? '1' : '0';
    return *m_image;
}

void CTask::saveDoneMarks() { replaceFileAtomically(filePath, doneMarksImage().bytes); }

void CTask::resetFields() {
    m_image.reset();
    site.clear();
    title.clear();
    bookUrl.clear();
    author.clear();
    size.clear();
    stage = STAGE_NEW;
    paused = 0;
    chapters->clear();
    chapterCount = 0;
    sourceUrl.clear();
    sourceVariables.clear();
}

void CTask::takeSavedDoneMarks() {
    const CTask saved(id);
    const ChapterList& theirs = *saved.chapters;
    if (theirs.size() != chapters->size()) return;
    for (size_t k = 0; k < theirs.size(); ++k)
        if (theirs[k].url != (*chapters)[k].url) return;
    for (size_t k = 0; k < theirs.size(); ++k) (*chapters)[k].done = theirs[k].done;
}

void CTask::loadFile() {
    resetFields();
    LineFileReader in(filePath);
    readText(in, title);
    readNumber(in, paused);
    readText(in, site);
    readText(in, bookUrl);
    readText(in, author);
    readText(in, size);
    readNumber(in, stage);
    int count = 0;
    readNumber(in, count);

    if (stage == STAGE_INDEXED || stage == STAGE_DOWNLOADING) stage = STAGE_INDEXED;
    const long long holdable = in.fileSize() / MinBytesPerEntry;
    long long madeUp = 0;
    for (long long i = 0; i < count; ++i) {
        ChapterEntry entry;
        bool stored = readEntry(in, entry);
        if (!stored) {
            if (i >= holdable || madeUp >= MaxMadeUpEntries) break;
            ++madeUp;
        }
        stage = stageAfterEntry(stage, entry.done);
        chapters->push_back(std::move(entry));
    }
    chapterCount = static_cast<int>(chapters->size());
    loadSourceFile();
}

wxString CTask::sourceFilePath() const {
    return DataFolder + wxFILE_SEP_PATH + wxString::Format("%05ld.source", static_cast<long>(id));
}

void CTask::saveSourceFile() const {
    nlohmann::json file = {{"bookSourceUrl", sourceUrl},
                           {"variables", nlohmann::json(sourceVariables)}};
    replaceFileAtomically(sourceFilePath(),
                          file.dump(1, '\t', false, nlohmann::json::error_handler_t::replace) +
                              "\n");
}

// A task without a source file is a task of the program's own sites; one
// whose file does not read keeps no source, and fails like a task of a site
// that is gone.
void CTask::loadSourceFile() {
    std::ifstream in(nativePath(sourceFilePath()), std::ios::binary);
    if (!in) return;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    nlohmann::json file = nlohmann::json::parse(text, nullptr, false);
    if (!file.is_object()) {
        sourceUrl = UnreadableSource;
        return;
    }
    auto url = file.find("bookSourceUrl");
    sourceUrl = url != file.end() && url->is_string() ? url->get<std::string>() : UnreadableSource;
    auto variables = file.find("variables");
    if (variables == file.end() || !variables->is_object()) return;
    for (const auto& [key, value] : variables->items())
        if (value.is_string()) sourceVariables[key] = value.get<std::string>();
}

void CTask::writeChapterFile(int position, const std::string& text) {
    AtomicFile file(chapterFilePath(position));
    CrLfFileWriter writer(file);
    writer.write(text.data(), std::strlen(text.c_str()));
    // Synced with the marks that rely on it, or by the archive made from it
    // (a sync per chapter would hold up the next transfer).
    file.commit(AtomicFile::Sync::Later);
}

void CTask::removeChapterFiles(size_t count) const {
    for (size_t position = 0; position < count; ++position)
        removeIfPresent(chapterFilePath(static_cast<int>(position)));
}

void CTask::deleteFiles() {
    removeChapterFiles(chapters->size());
    removeIfPresent(filePath);
    removeIfPresent(sourceFilePath());
    removeIfPresent(detailsPath());
    removeIfPresent(archivePath());
}

wxString CTask::archivePath() const {
    return DataFolder + wxFILE_SEP_PATH + wxString::Format("%05ld.zip", static_cast<long>(id));
}
