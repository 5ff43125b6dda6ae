#pragma once

#include <cstddef>
#include <string>

#include "books/chaptertexts.h"

class CTask;

// The chapter files of a task, for the book writers and the archive.
class ChapterFileTexts : public ChapterTexts {
public:
    explicit ChapterFileTexts(const CTask& task) : m_task(task) {}
    Read text(size_t position, std::string& text) override;

private:
    const CTask& m_task;
};
