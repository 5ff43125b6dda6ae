#include "tasks/chapterfiletexts.h"

#include "store/textfile.h"
#include "tasks/ctask.h"

namespace {

constexpr size_t ReadChunk = 64 * 1024;

}  // namespace

ChapterTexts::Read ChapterFileTexts::text(size_t position, std::string& text) {
    text.clear();
    TextFileReader file(m_task.chapterFilePath(static_cast<int>(position)));
    if (file.isMissing()) return Read::Missing;
    if (!file.isOpen()) return Read::Failed;
    char chunk[ReadChunk];
    for (size_t n; (n = file.read(chunk, sizeof chunk)) > 0;) text.append(chunk, n);
    return file.failed() ? Read::Failed : Read::Text;
}
