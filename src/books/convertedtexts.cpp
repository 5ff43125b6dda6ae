#include "books/convertedtexts.h"

#include <sched.h>

#include <algorithm>
#include <utility>

#include "books/bookconversion.h"

namespace {

// Chapters read and converted at a time: enough to keep every core busy
// between two waits, few enough to hold (a few megabytes at most).
constexpr size_t BatchChapters = 64;

}  // namespace

ConvertedTexts::ConvertedTexts(ChapterTexts& source, size_t count,
                               const BookConversion& conversion, size_t threads)
    : m_source(source), m_count(count), m_conversion(conversion) {
    if (!m_conversion.converts()) return;
    for (size_t i = 0; i < threads; ++i) m_helpers.emplace_back([this] { helperLoop(); });
}

ConvertedTexts::~ConvertedTexts() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ending = true;
    }
    m_wake.notify_all();
    for (std::thread& helper : m_helpers) helper.join();
}

// The cores this thread may run on (a container's or taskset's share, not
// the machine's), as threads it starts inherit them.
size_t ConvertedTexts::helperThreads() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    size_t usable = std::thread::hardware_concurrency();
    if (sched_getaffinity(0, sizeof cores, &cores) == 0)
        usable = static_cast<size_t>(CPU_COUNT(&cores));
    return usable <= 1 ? 0 : std::min<size_t>(usable - 1, 7);
}

ChapterTexts::Read ConvertedTexts::text(size_t position, std::string& text) {
    if (!m_conversion.converts()) return m_source.text(position, text);
    if (position < m_first || position >= m_first + m_reads.size()) {
        readBatchFrom(position);
        convertBatch();
    }
    const size_t at = position - m_first;
    if (m_reads[at] == Read::Text) text.swap(m_texts[at]);
    return m_reads[at];
}

// On the writer's thread: the source is read in order, as it would be
// without conversion.
void ConvertedTexts::readBatchFrom(size_t position) {
    const size_t end = std::max(position + 1, std::min(m_count, position + BatchChapters));
    m_first = position;
    m_reads.assign(end - position, Read::Missing);
    m_texts.resize(end - position);
    for (size_t k = position; k < end; ++k) {
        m_reads[k - position] = m_source.text(k, m_texts[k - position]);
        // A chapter that cannot be read ends the book: nothing after it is
        // worth converting.
        if (m_reads[k - position] == Read::Failed) {
            m_reads.resize(k - position + 1);
            m_texts.resize(k - position + 1);
            break;
        }
    }
}

void ConvertedTexts::convertBatch() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_generation;
        m_next = 0;
        m_converted = 0;
        m_batchSize = m_reads.size();
    }
    m_wake.notify_all();
    convertShare();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [this] { return m_converted == m_batchSize; });
    // Helpers late for this batch find nothing to take, while the next one
    // is read.
    m_batchSize = 0;
    if (m_failure) std::rethrow_exception(std::exchange(m_failure, nullptr));
}

// Takes chapters of the batch until none is left; the writer and every
// helper run it side by side.
void ConvertedTexts::convertShare() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (m_next < m_batchSize) {
        const size_t at = m_next++;
        lock.unlock();
        std::exception_ptr failure;
        if (m_reads[at] == Read::Text) {
            try {
                m_texts[at] = m_conversion.stored(m_texts[at]);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        lock.lock();
        if (failure && !m_failure) m_failure = failure;
        if (++m_converted == m_batchSize) m_done.notify_one();
    }
}

void ConvertedTexts::helperLoop() {
    size_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this, seen] { return m_ending || m_generation != seen; });
            if (m_ending) return;
            seen = m_generation;
        }
        convertShare();
    }
}
