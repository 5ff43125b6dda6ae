#pragma once

#include <memory>
#include <string>
#include <vector>

#include <wx/string.h>

#include "support/tasksandbox.h"
#include "tasks/ctask.h"

// A task with chapter files, for the book writers' tests.
class BookSandbox : public TaskSandbox {
protected:
    // A new task whose chapter k has title titles[k]; texts[k] is written as
    // chapter file k unless it is the marker Missing.
    std::unique_ptr<CTask> makeTask(const wxString& title, const wxString& site,
                                    const std::vector<std::string>& titles,
                                    const std::vector<std::string>& texts) {
        auto task = std::make_unique<CTask>(site, title, "http://book", "author", "1k");
        for (size_t k = 0; k < titles.size(); ++k) {
            ChapterEntry entry;
            entry.title = titles[k];
            entry.url = "http://chapter/" + std::to_string(k);
            entry.done = true;
            task->chapters->push_back(entry);
            if (k < texts.size() && texts[k] != Missing) writeFile(chapterFile(*task, k), texts[k]);
        }
        task->stage = STAGE_DOWNLOADED;
        task->saveFile();
        return task;
    }

    std::string chapterFile(const CTask& task, size_t k) const {
        return std::string(task.chapterFilePath(static_cast<int>(k)).utf8_str());
    }

    // The book's path for a task, as the writers name it.
    std::string bookPath(const CTask& task, const char* extension) const {
        return booksFolder() + "/" + std::string(task.bookFileName(extension).utf8_str());
    }

    // The text a book writer threw, or "" when it threw nothing.
    template <typename Write>
    static std::string thrownText(Write write) {
        try {
            write();
        } catch (const char* text) {
            return text;
        }
        return "";
    }

    static const std::string Missing;
};

inline const std::string BookSandbox::Missing = "\x01missing";
