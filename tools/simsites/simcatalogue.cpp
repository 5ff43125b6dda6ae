#include "simsites/simcatalogue.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>
#include <stdexcept>

#include "simsites/simtextgen.h"

namespace {

bool contains(const std::string& text, const std::string& keyword) {
    return !keyword.empty() && text.find(keyword) != std::string::npos;
}

// A title not yet in use: generated titles may collide, so retry a few
// times and then number the book.
std::string uniqueTitle(SimTextGen& gen, const std::set<std::string>& used, int index) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::string title = gen.bookTitle();
        if (!used.count(title)) return title;
    }
    return gen.bookTitle() + "第" + std::to_string(index + 1) + "部";
}

std::string sizeOfText(const std::vector<SimChapter>& chapters) {
    size_t bytes = 0;
    for (const SimChapter& chapter : chapters) bytes += chapter.html.size();
    return std::to_string(bytes / 3);
}

std::vector<int> keysUpTo(int count) {
    std::vector<int> keys(static_cast<size_t>(std::max(0, count)));
    for (size_t i = 0; i < keys.size(); ++i) keys[i] = static_cast<int>(i) + 1;
    return keys;
}

// Where key stands in keys, or keys.size(). A book never edited has key n
// at position n, which the first test finds without a search.
size_t positionOf(const std::vector<int>& keys, int key) {
    if (key >= 1 && static_cast<size_t>(key) <= keys.size() &&
        keys[static_cast<size_t>(key - 1)] == key)
        return static_cast<size_t>(key - 1);
    return static_cast<size_t>(std::find(keys.begin(), keys.end(), key) - keys.begin());
}

std::out_of_range noBook(int id) { return std::out_of_range("no book " + std::to_string(id)); }

std::out_of_range noKey(int id, int key) {
    return std::out_of_range("book " + std::to_string(id) + " has no chapter with key " +
                             std::to_string(key));
}

std::out_of_range noPosition(int id, int number) {
    return std::out_of_range("book " + std::to_string(id) + " has no position " +
                             std::to_string(number));
}

}  // namespace

bool SimBook::carriedBy(const std::string& site) const {
    return std::find(sites.begin(), sites.end(), site) != sites.end();
}

SimCatalogue::SimCatalogue(const SimCatalogueOptions& options, std::vector<std::string> allSites)
    : m_seed(options.seed), m_allSites(std::move(allSites)) {
    generate(options);
}

void SimCatalogue::generate(const SimCatalogueOptions& options) {
    SimTextGen gen(SimTextGen::mix(options.seed, 1));
    std::set<std::string> titles;
    for (int i = 0; i < options.books; ++i) {
        Entry e;
        e.book.id = FirstBookId + i;
        e.book.title = uniqueTitle(gen, titles, i);
        titles.insert(e.book.title);
        e.book.author = gen.authorName();
        e.book.chapterCount = std::max(0, options.chapters);
        e.keys = keysUpTo(e.book.chapterCount);
        e.lastKey = e.book.chapterCount;
        e.book.size = std::to_string(e.book.chapterCount * 2500 + gen.below(1000));
        e.book.sites = m_allSites;
        e.textSeed = SimTextGen::mix(options.seed, 2, static_cast<uint64_t>(e.book.id));
        if (i % 4 == 3 && e.book.chapterCount >= 2)
            e.firstVip = e.book.chapterCount - std::max(1, e.book.chapterCount / 5) + 1;
        m_books.push_back(std::move(e));
    }
}

std::vector<SimBook> SimCatalogue::books() const {
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    std::vector<SimBook> out;
    out.reserve(m_books.size());
    for (const Entry& e : m_books) out.push_back(e.book);
    return out;
}

const SimCatalogue::Entry* SimCatalogue::entry(int id) const {
    if (id < FirstBookId || id - FirstBookId >= static_cast<int>(m_books.size())) return nullptr;
    return &m_books[static_cast<size_t>(id - FirstBookId)];
}

std::optional<SimBook> SimCatalogue::book(int id) const {
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    const Entry* e = entry(id);
    if (!e) return std::nullopt;
    return e->book;
}

SimCatalogue::Entry& SimCatalogue::editable(int id) {
    if (!entry(id)) throw noBook(id);
    return m_books[static_cast<size_t>(id - FirstBookId)];
}

SimChapter SimCatalogue::chapter(int bookId, int number) const {
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    const Entry* e = entry(bookId);
    if (!e) throw noBook(bookId);
    if (number < 1 || number > e->book.chapterCount) throw noPosition(bookId, number);
    return chapterOf(*e, e->keys[static_cast<size_t>(number - 1)]);
}

std::vector<int> SimCatalogue::chapterKeys(int bookId) const {
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    const Entry* e = entry(bookId);
    if (!e) throw noBook(bookId);
    return e->keys;
}

int SimCatalogue::chapterKey(int bookId, int number) const {
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    const Entry* e = entry(bookId);
    if (!e) throw noBook(bookId);
    if (number < 1 || number > e->book.chapterCount) throw noPosition(bookId, number);
    return e->keys[static_cast<size_t>(number - 1)];
}

std::optional<SimIndexedChapter> SimCatalogue::chapterByKey(int bookId, int key) const {
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    const Entry* e = entry(bookId);
    if (!e) return std::nullopt;
    const size_t position = positionOf(e->keys, key);
    if (position == e->keys.size()) return std::nullopt;
    return indexed(*e, position);
}

std::vector<SimIndexedChapter> SimCatalogue::index(int bookId) const {
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    std::vector<SimIndexedChapter> chapters;
    const Entry* e = entry(bookId);
    if (!e) return chapters;
    chapters.reserve(e->keys.size());
    for (size_t i = 0; i < e->keys.size(); ++i) chapters.push_back(indexed(*e, i));
    return chapters;
}

std::optional<SimIndexedChapter> SimCatalogue::latestChapter(int bookId) const {
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    const Entry* e = entry(bookId);
    if (!e || e->keys.empty()) return std::nullopt;
    return indexed(*e, e->keys.size() - 1);
}

SimIndexedChapter SimCatalogue::indexed(const Entry& e, size_t position) const {
    SimIndexedChapter c;
    c.key = e.keys[position];
    c.number = static_cast<int>(position) + 1;
    c.previousKey = position > 0 ? e.keys[position - 1] : 0;
    c.nextKey = position + 1 < e.keys.size() ? e.keys[position + 1] : 0;
    c.chapter = chapterOf(e, c.key);
    return c;
}

SimChapter SimCatalogue::chapterOf(const Entry& e, int key) const {
    auto found = e.stored.find(key);
    return found != e.stored.end() ? found->second : generatedChapter(e, key);
}

SimChapter SimCatalogue::generatedChapter(const Entry& e, int key) const {
    SimTextGen gen(SimTextGen::mix(e.textSeed, static_cast<uint64_t>(key)));
    SimChapter c;
    c.title = gen.chapterTitle(key);
    c.html = gen.chapterHtml(key == 1);
    c.vip = e.firstVip > 0 && key >= e.firstVip;
    return c;
}

int SimCatalogue::addBook(const SimNewBook& book) {
    for (const std::string& site : book.sites)
        if (std::find(m_allSites.begin(), m_allSites.end(), site) == m_allSites.end())
            throw std::invalid_argument("no simulated site named " + site);
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    Entry e;
    e.book.id = FirstBookId + static_cast<int>(m_books.size());
    e.book.title = book.title;
    e.book.author = book.author;
    e.book.sites = book.sites.empty() ? m_allSites : book.sites;
    e.textSeed = SimTextGen::mix(m_seed, 3, static_cast<uint64_t>(e.book.id));
    e.book.chapterCount = book.chapters.empty() ? std::max(0, book.generatedChapters)
                                                : static_cast<int>(book.chapters.size());
    e.keys = keysUpTo(e.book.chapterCount);
    e.lastKey = e.book.chapterCount;
    for (size_t i = 0; i < book.chapters.size(); ++i)
        e.stored[static_cast<int>(i) + 1] = book.chapters[i];
    if (book.size)
        e.book.size = *book.size;
    else if (!book.chapters.empty())
        e.book.size = sizeOfText(book.chapters);
    else
        e.book.size = std::to_string(e.book.chapterCount * 2500);
    m_books.push_back(std::move(e));
    return m_books.back().book.id;
}

int SimCatalogue::newKey(Entry& e, int number, const SimChapter* chapter) {
    const int key = ++e.lastKey;
    e.keys.insert(e.keys.begin() + (number - 1), key);
    e.book.chapterCount = static_cast<int>(e.keys.size());
    if (chapter) e.stored[key] = *chapter;
    return key;
}

std::vector<int> SimCatalogue::appendChapters(int bookId, const std::vector<SimChapter>& chapters) {
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    Entry& e = editable(bookId);
    std::vector<int> keys;
    for (const SimChapter& c : chapters) keys.push_back(newKey(e, e.book.chapterCount + 1, &c));
    return keys;
}

std::vector<int> SimCatalogue::appendChapters(int bookId, int generated) {
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    Entry& e = editable(bookId);
    std::vector<int> keys;
    for (int i = 0; i < generated; ++i) keys.push_back(newKey(e, e.book.chapterCount + 1, nullptr));
    return keys;
}

int SimCatalogue::insertChapter(int bookId, int number, const SimChapter& chapter) {
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    Entry& e = editable(bookId);
    if (number < 1 || number > e.book.chapterCount + 1) throw noPosition(bookId, number);
    return newKey(e, number, &chapter);
}

void SimCatalogue::removeChapter(int bookId, int key) {
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    Entry& e = editable(bookId);
    const size_t position = positionOf(e.keys, key);
    if (position == e.keys.size()) throw noKey(bookId, key);
    e.keys.erase(e.keys.begin() + static_cast<long>(position));
    e.book.chapterCount = static_cast<int>(e.keys.size());
    e.stored.erase(key);
}

void SimCatalogue::retitleChapter(int bookId, int key, const std::string& title) {
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    Entry& e = editable(bookId);
    if (positionOf(e.keys, key) == e.keys.size()) throw noKey(bookId, key);
    SimChapter c = chapterOf(e, key);
    c.title = title;
    e.stored[key] = std::move(c);
}

void SimCatalogue::moveChapter(int bookId, int key, int number) {
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    Entry& e = editable(bookId);
    const size_t position = positionOf(e.keys, key);
    if (position == e.keys.size()) throw noKey(bookId, key);
    if (number < 1 || number > e.book.chapterCount) throw noPosition(bookId, number);
    e.keys.erase(e.keys.begin() + static_cast<long>(position));
    e.keys.insert(e.keys.begin() + (number - 1), key);
}

void SimCatalogue::replaceChapterText(int bookId, int key, const std::string& html) {
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    Entry& e = editable(bookId);
    if (positionOf(e.keys, key) == e.keys.size()) throw noKey(bookId, key);
    SimChapter c = chapterOf(e, key);
    c.html = html;
    e.stored[key] = std::move(c);
}

std::vector<SimBook> SimCatalogue::find(const std::string& site, Field field,
                                        const std::string& keyword) const {
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    std::vector<SimBook> hits;
    for (const Entry& e : m_books) {
        const std::string& text = field == Field::Title ? e.book.title : e.book.author;
        if (e.book.carriedBy(site) && contains(text, keyword)) hits.push_back(e.book);
    }
    return hits;
}

void SimCatalogue::setPage(const std::string& host, const std::string& path,
                           const std::string& body, const std::string& contentType) {
    SimResponse page;
    page.body = body;
    page.contentType = contentType;
    std::string key = host;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    m_pages[{key, path}] = page;
}

void SimCatalogue::clearPages() {
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    m_pages.clear();
}

std::optional<SimResponse> SimCatalogue::page(const std::string& host,
                                              const std::string& pathAndQuery) const {
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    auto exact = m_pages.find({host, pathAndQuery});
    if (exact != m_pages.end()) return exact->second;
    auto anyQuery = m_pages.find({host, pathAndQuery.substr(0, pathAndQuery.find('?'))});
    if (anyQuery != m_pages.end()) return anyQuery->second;
    return std::nullopt;
}
