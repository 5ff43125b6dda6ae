#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "books/chaptertexts.h"

class BookConversion;

// The chapters of another ChapterTexts, converted as the book's conversion
// says, for writers that take them in order: while the writer asks, the
// chapters ahead are read (on the writer's thread, as the source expects)
// and converted on every core. A Taiwan conversion costs far more than
// reading and writing a chapter, so a book is written about as many times
// faster as there are cores. The texts are those a chapter-by-chapter
// conversion gives, byte for byte.
class ConvertedTexts : public ChapterTexts {
public:
    // count: the number of chapters the writer will ask for; threads: the
    // converting threads besides the writer's (0: convert on the writer's
    // thread alone, as a machine with one core does).
    ConvertedTexts(ChapterTexts& source, size_t count, const BookConversion& conversion,
                   size_t threads = helperThreads());
    ~ConvertedTexts() override;
    ConvertedTexts(const ConvertedTexts&) = delete;
    ConvertedTexts& operator=(const ConvertedTexts&) = delete;

    Read text(size_t position, std::string& text) override;

    // The helper threads the calling thread's cores give: one fewer than
    // the cores it may run on, at most seven.
    static size_t helperThreads();

private:
    void readBatchFrom(size_t position);
    void convertBatch();
    void convertShare();
    void helperLoop();

    ChapterTexts& m_source;
    const size_t m_count;
    const BookConversion& m_conversion;

    // The batch: chapters [m_first, m_first + m_reads.size()). Its
    // vectors keep their size while it is converted; each chapter is
    // touched by the one thread that took it.
    size_t m_first = 0;
    std::vector<Read> m_reads;
    std::vector<std::string> m_texts;

    std::mutex m_mutex;
    std::condition_variable m_wake;  // helpers: a new batch, or the end
    std::condition_variable m_done;  // the writer: every chapter of the batch converted
    size_t m_generation = 0;
    size_t m_batchSize = 0;   // 0 between batches: the batch's vectors are the writer's
    size_t m_next = 0;        // the next chapter of the batch to take
    size_t m_converted = 0;   // chapters of the batch finished
    std::exception_ptr m_failure;
    bool m_ending = false;
    std::vector<std::thread> m_helpers;
};
