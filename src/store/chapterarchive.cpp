#include "store/chapterarchive.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "store/textfile.h"
#include "store/zipreader.h"
#include "store/zipwriter.h"

namespace {

const char* const IndexEntry = "index.txt";
const char* const InfoEntry = "book.json";
// No page the program keeps is larger than the fetch limit.
constexpr size_t MaxEntryBytes = 64u << 20;
constexpr size_t MaxIndexBytes = 256u << 20;

std::string entryName(size_t k) {
    char name[32];
    std::snprintf(name, sizeof name, "c/%06zu.txt", k);
    return name;
}

// A line of the index: line ends inside a value would shift every later
// line, so they become blanks (as in the task file).
void appendLine(std::string& out, const std::string& value) {
    for (char c : value) out += (c == '\r' || c == '\n') ? ' ' : c;
    out += '\n';
}

bool nextLine(const std::string& text, size_t& at, std::string& line) {
    if (at >= text.size()) return false;
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    line.assign(text, at, end - at);
    at = end + 1;
    return true;
}

}  // namespace

ChapterArchive::ChapterArchive(const wxString& path) : m_zip(new ZipReader(path)) {
    std::string index, info;
    if (!m_zip->isOpen() || !m_zip->read(IndexEntry, index, MaxIndexBytes) ||
        !m_zip->read(InfoEntry, info, MaxEntryBytes))
        return;
    size_t at = 0;
    ArchivedChapter chapter;
    std::string mark;
    while (nextLine(index, at, chapter.url) && nextLine(index, at, chapter.title) &&
           nextLine(index, at, mark)) {
        chapter.hasText = mark == "1";
        m_chapters.push_back(chapter);
    }
    nlohmann::json parsed = nlohmann::json::parse(info, nullptr, false);
    if (!parsed.is_object()) return;
    m_info.identifier = parsed.value("identifier", std::string());
    m_info.checked = parsed.value("checked", std::string());
    m_info.added = parsed.value("added", 0);
    m_open = true;
}

ChapterArchive::~ChapterArchive() = default;

bool ChapterArchive::text(size_t k, std::string& text) const {
    text.clear();
    if (!m_open || k >= m_chapters.size() || !m_chapters[k].hasText) return false;
    return m_zip->read(entryName(k), text, MaxEntryBytes);
}

size_t ChapterArchive::find(const std::string& url) const {
    for (size_t k = 0; k < m_chapters.size(); ++k)
        if (m_chapters[k].url == url) return k;
    return std::string::npos;
}

ChapterArchiveWriter::ChapterArchiveWriter(const wxString& path)
    : m_file(new AtomicFile(path)), m_zip(new ZipWriter(*m_file)) {}

ChapterArchiveWriter::~ChapterArchiveWriter() = default;

bool ChapterArchiveWriter::add(const std::string& url, const std::string& title,
                               const std::string* text) {
    appendLine(m_index, url);
    appendLine(m_index, title);
    appendLine(m_index, text ? "1" : "0");
    const size_t k = m_count++;
    if (text == nullptr) return m_zip->good();
    return m_zip->beginEntry(entryName(k)) && m_zip->write(text->data(), text->size());
}

bool ChapterArchiveWriter::commit(const ArchiveInfo& info) {
    nlohmann::json book = {{"identifier", info.identifier}, {"checked", info.checked},
                           {"added", info.added}};
    const std::string bookText =
        book.dump(1, '\t', false, nlohmann::json::error_handler_t::replace);
    return m_zip->beginEntry(IndexEntry) && m_zip->write(m_index.data(), m_index.size()) &&
           m_zip->beginEntry(InfoEntry) && m_zip->write(bookText.data(), bookText.size()) &&
           m_zip->finish() && m_file->commit();
}
