// tomeferry-fuzzseeds CORPUS_DIR TEST_DATA_DIR
//
// Writes the seed corpora of the fuzz targets into CORPUS_DIR/<target>/:
// pages that the simulated sites serve (search results by title and by
// author, single-book answers, empty results, chapter indexes with paid
// chapters, chapter pages of every form, Qidian's script files), the page
// fixtures of TEST_DATA_DIR, text for the clean-up and the converters, and
// task files, task indexes, details files and settings files as the program
// writes them.
// A page target's input is one byte choosing the page kind, then the page;
// the kind numbers are the ones of the targets' readPage.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <wx/init.h>

#include "books/bookdetails.h"
#include "simsites/simcovers.h"
#include "simsites/simsites.h"
#include "sites/articlesite.h"
#include "sites/c17kengin.h"
#include "sites/c99readerengin.h"
#include "sites/cbaishukuengin.h"
#include "sites/cengin.h"
#include "sites/cqidiandownengin.h"
#include "sites/cqidianengin.h"
#include "sites/cyisoureaderengin.h"
#include "sources/booksource.h"
#include "store/settings.h"
#include "store/textfile.h"
#include "tasks/ctask.h"
#include "tasks/tasklist.h"
#include "text/gbk.h"

namespace fs = std::filesystem;

namespace {

// Page kinds, as each page target numbers them.
namespace kind17k { enum { Search, Index, Chapter }; }
namespace kindQidian { enum { Search, Index, Chapter, ScriptUtf8, ScriptGbk }; }
namespace kindArticle { enum { Search, BookPage, Index, Chapter }; }
namespace kindYisou { enum { Search, Index, Chapter }; }

fs::path CorpusDir;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeSeed(const std::string& target, const std::string& name, const std::string& bytes) {
    const fs::path dir = CorpusDir / target;
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + (dir / name).string());
}

void writePage(const std::string& target, const std::string& name, int kind,
               const std::string& page) {
    writeSeed(target, name, std::string(1, static_cast<char>(kind)) + page);
}

wxString W(const char* utf8) { return wxString::FromUTF8(utf8); }

// The simulated sites with books whose titles and authors make searches of
// several hits, one hit and none; the generated books carry the marked-up
// first chapters and (the fourth) paid chapters.
class Sites {
public:
    Sites() : m_sites(options()) {
        addBook("星河长歌", "云中客");
        addBook("星河远航", "云中客");
        addBook("剑来", "无名");
        m_sites.start();
        setenv("http_proxy", m_sites.proxyUrl().c_str(), 1);
        m_handle = curl_easy_init();
    }
    ~Sites() {
        curl_easy_cleanup(m_handle);
        unsetenv("http_proxy");
        m_sites.stop();
    }

    std::string get(const std::string& url) {
        return CEngin::fetchPage(m_handle, wxString::FromUTF8(url.c_str()));
    }
    std::string get(const wxString& url) { return CEngin::fetchPage(m_handle, url); }
    std::string postSearch(const std::string& searchHost, const std::string& base,
                           const char* keyword, int type) {
        return postArticleSearch(m_handle, searchHost, base, W(keyword), type);
    }
    // A page of a book source's site, fetched as the source fetches it.
    std::string getSource(const BookSource& source, const std::string& url) {
        HttpRequest request;
        request.url = url;
        request.headers = source.headers();
        return CEngin::fetch(m_handle, request).body;
    }
    std::string bookUrl(const std::string& site, int id) { return m_sites.bookUrl(site, id); }
    std::string chapterUrl(const std::string& site, int id, int n) {
        return m_sites.chapterUrl(site, id, n);
    }
    SimCatalogue& catalogue() { return m_sites.catalogue(); }

    static constexpr int MarkedUpBook = SimCatalogue::FirstBookId;     // chapter 1 marked up
    static constexpr int PaidBook = SimCatalogue::FirstBookId + 3;     // last chapter paid
    static constexpr int Chapters = 4;

private:
    static SimCatalogueOptions options() {
        SimCatalogueOptions o;
        o.books = 4;
        o.chapters = Chapters;
        return o;
    }
    void addBook(const char* title, const char* author) {
        SimNewBook book;
        book.title = title;
        book.author = author;
        book.generatedChapters = 2;
        m_sites.catalogue().addBook(book);
    }

    SimSites m_sites;
    CURL* m_handle = nullptr;
};

// The searches every site gets: several hits by title, several by author,
// one hit (a single-book page on the article sites and Yisou), none.
struct Search {
    const char* name;
    const char* keyword;
    int type;
};
const Search Searches[] = {
    {"search-title", "星河", 0},
    {"search-author", "云中客", 1},
    {"search-one", "剑来", 0},
    {"search-none", "无此书", 0},
};

void writeIndexAndChapters(Sites& sites, const std::string& site, const std::string& target,
                           int indexKind, int chapterKind) {
    writePage(target, "index", indexKind, sites.get(sites.bookUrl(site, Sites::PaidBook)));
    writePage(target, "chapter-markup", chapterKind,
              sites.get(sites.chapterUrl(site, Sites::MarkedUpBook, 1)));
    writePage(target, "chapter-plain", chapterKind,
              sites.get(sites.chapterUrl(site, Sites::MarkedUpBook, 2)));
    writePage(target, "chapter-paid", chapterKind,
              sites.get(sites.chapterUrl(site, Sites::PaidBook, Sites::Chapters)));
}

void write17k(Sites& sites) {
    for (const Search& s : Searches)
        writePage("fuzz_17k", s.name, kind17k::Search,
                  sites.get(C17kEngin::searchUrl(W(s.keyword), s.type)));
    writeIndexAndChapters(sites, "17k", "fuzz_17k", kind17k::Index, kind17k::Chapter);
}

void writeQidian(Sites& sites) {
    for (const Search& s : Searches)
        writePage("fuzz_qidian", s.name, kindQidian::Search,
                  sites.get(CqidianEngin::searchUrl(W(s.keyword), s.type)));
    writeIndexAndChapters(sites, "qidian", "fuzz_qidian", kindQidian::Index, kindQidian::Chapter);
    // Chapters 1 and 2 name script files (UTF-8, GBK); chapter 3 is inline.
    writePage("fuzz_qidian", "chapter-inline", kindQidian::Chapter,
              sites.get(sites.chapterUrl("qidian", Sites::MarkedUpBook, 3)));
    for (int n = 1; n <= 2; ++n) {
        const std::string page = sites.get(sites.chapterUrl("qidian", Sites::MarkedUpBook, n));
        auto script = CqidianDownEngin::findScriptFile(page);
        if (!script) throw std::runtime_error("qidian chapter page names no script file");
        const bool utf8 = script->charset == "UTF-8";
        writePage("fuzz_qidian", utf8 ? "script-utf8" : "script-gbk",
                  utf8 ? kindQidian::ScriptUtf8 : kindQidian::ScriptGbk,
                  sites.get(script->url));
    }
}

void writeArticleSite(Sites& sites, const std::string& site, const std::string& searchHost,
                      const std::string& base) {
    const std::string target = "fuzz_" + site;
    for (const Search& s : Searches) {
        const std::string page = sites.postSearch(searchHost, base, s.keyword, s.type);
        writePage(target, s.name, kindArticle::Search, page);
        if (std::string(s.name) == "search-one")
            writePage(target, "book-page", kindArticle::BookPage, page);
    }
    writeIndexAndChapters(sites, site, target, kindArticle::Index, kindArticle::Chapter);
}

void writeYisou(Sites& sites) {
    for (const Search& s : Searches)
        writePage("fuzz_yisou", s.name, kindYisou::Search,
                  sites.get(CyisouReaderEngin::searchUrl(W(s.keyword))));
    writeIndexAndChapters(sites, "yisou", "fuzz_yisou", kindYisou::Index, kindYisou::Chapter);
}

// The page fixtures of the engine tests, by file name.
void writeFixtures(const fs::path& testData) {
    struct Fixture {
        const char* site;
        const char* file;
        int kind;
    };
    const Fixture fixtures[] = {
        {"17k", "search.html", kind17k::Search},
        {"17k", "index.html", kind17k::Index},
        {"17k", "chapter.html", kind17k::Chapter},
        {"17k", "paid.html", kind17k::Chapter},
        {"17k", "error.html", kind17k::Chapter},
        {"qidian", "search.html", kindQidian::Search},
        {"qidian", "index.html", kindQidian::Index},
        {"qidian", "chapter-inline.html", kindQidian::Chapter},
        {"qidian", "chapter-script.html", kindQidian::Chapter},
        {"qidian", "paid.html", kindQidian::Chapter},
        {"qidian", "error.html", kindQidian::Chapter},
        {"99reader", "search.html", kindArticle::Search},
        {"99reader", "book.html", kindArticle::BookPage},
        {"baishuku", "search.html", kindArticle::Search},
        {"baishuku", "book.html", kindArticle::BookPage},
        {"baishuku", "yisoubook.html", kindArticle::BookPage},
        {"yisou", "search.html", kindYisou::Search},
        {"yisou", "book.html", kindYisou::Search},
        {"yisou", "index.html", kindYisou::Index},
    };
    for (const Fixture& f : fixtures)
        writePage(std::string("fuzz_") + f.site, std::string("fixture-") + f.file, f.kind,
                  readFile(testData / f.site / f.file));
}

// What the clean-up and the converters see: a marked-up chapter in GBK, and
// its UTF-8 form.
void writeTexts(Sites& sites) {
    const std::string html = sites.catalogue().chapter(Sites::MarkedUpBook, 1).html;
    const std::string plain = sites.catalogue().chapter(Sites::MarkedUpBook, 2).html;
    writeSeed("fuzz_cleantext", "chapter-markup", utf8ToGbkString(html));
    writeSeed("fuzz_cleantext", "chapter-plain", utf8ToGbkString(plain));
    writeSeed("fuzz_gbk", "chapter-gbk", utf8ToGbkString(html));
    writeSeed("fuzz_gbk", "chapter-utf8", html);
}

std::string dataFile(const char* name) {
    return readFile(nativePath(DataFolder + wxFILE_SEP_PATH + name));
}

ChapterEntry chapter(const char* utf8Title, const std::string& url, bool done) {
    return ChapterEntry{utf8ToGbkString(utf8Title), url, done};
}

// Task files and an index as the program writes them, in a scratch home.
void writeTaskFiles() {
    lastTaskId = 0;
    CTask fresh(W("17k"), W("长夜"), W("http://www.17k.com/list/10001.html"), W("某人"),
                W("123456"));
    writeSeed("fuzz_taskfile", "new", dataFile("00001.cfg"));

    CTask partly(W("qidian"), W("星河 长歌"), W("http://free.qidian.com/Free/ShowBook.aspx?bookId=1"),
                 W("云中客"), W(""));
    partly.stage = STAGE_DOWNLOADING;
    partly.chapters->push_back(chapter("第一章 开端", "http://free.qidian.com/c/1", true));
    partly.chapters->push_back(chapter("第二章 风起&amp;云涌", "http://free.qidian.com/c/2", false));
    partly.chapters->push_back(chapter("", "http://free.qidian.com/c/3", false));
    partly.saveFile();
    writeSeed("fuzz_taskfile", "downloading", dataFile("00002.cfg"));

    CTask done(W("99Reader"), W("剑来"), W("http://www.99reader.com/files/article/html/1/index.html"),
               W("无名"), W("9"));
    done.paused = 1;
    done.stage = STAGE_COMPLETE;
    done.chapters->push_back(chapter("序", "http://www.99reader.com/1.html", true));
    done.chapters->push_back(chapter("终章", "http://www.99reader.com/2.html", true));
    done.saveFile();
    writeSeed("fuzz_taskfile", "complete-paused", dataFile("00003.cfg"));

    TaskList list;  // loads the three tasks through the index it finds: none yet
    for (int id = 1; id <= 3; ++id) list.append(new CTask(id));
    list.saveIndex();
    writeSeed("fuzz_index", "three-tasks", dataFile("TMF.cfg"));
    writeSeed("fuzz_index", "damaged-count", "3\r\n2000000000\r\n1\r\n2\r\nx\r\n3\r\n");
}

// Details files as the program writes them: a description with a cover,
// and one whose cover failed.
void writeDetailsFiles() {
    const wxString path = DataFolder + wxFILE_SEP_PATH + "00001.book";
    BookDetails details;
    details.takeFromBookPage({"http://www.qingyun.test/static/cover/10001.png",
                              "长夜是某人创作的玄幻小说。\n第二行", "玄幻"});
    details.keepCover(simCovers()[1].bytes);
    details.save(path);
    writeSeed("fuzz_bookdetails", "with-cover", readFile(nativePath(path)));
    details.keepCover("<html>404</html>");
    details.save(path);
    writeSeed("fuzz_bookdetails", "cover-failed", readFile(nativePath(path)));
}

// Rules of the four book-source test files, each with a page of its site
// that it is written for: the first byte says list rule (1), text rule (0)
// or chapter text (2), and GBK page (4).
void writeSourceRules(Sites& sites, const fs::path& testData) {
    struct SourceSite {
        const char* site;
        bool gbk;
    };
    const SourceSite sources[] = {
        {"shuhaige", true}, {"qingyun", false}, {"xinghe", false}, {"zhulin", false}};
    for (const SourceSite& s : sources) {
        std::ifstream in(testData / "booksources" / (std::string(s.site) + ".json"));
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        BookSource source(nlohmann::json::parse(text));
        const std::string book = sites.getSource(source, sites.bookUrl(s.site, Sites::MarkedUpBook));
        const std::string chapter =
            sites.getSource(source, sites.chapterUrl(s.site, Sites::MarkedUpBook, 1));
        struct Field {
            const char* name;
            int kind;
            const std::string& page;
        };
        const Field fields[] = {{"ruleBookInfo.name", 0, book},   {"ruleBookInfo.tocUrl", 0, book},
                                {"ruleToc.chapterList", 1, book}, {"ruleToc.chapterName", 0, book},
                                {"ruleContent.content", 2, chapter}};
        for (const Field& f : fields) {
            const std::string rule = source.fieldText(f.name);
            if (rule.empty()) continue;
            writeSeed("fuzz_sourcerule", std::string(s.site) + "-" + f.name,
                      std::string(1, static_cast<char>(f.kind | (s.gbk ? 4 : 0))) + rule + "\n" +
                          f.page);
        }
    }
}

void writeSettingsFiles() {
    SaveTo = W("/home/读者/书");
    SaveFormat = 1;
    AutoClean = true;
    TaskCount = 6;
    saveSettings();
    SearchHistory = {W("星河"), W("云中客"), W("a \"quoted\" = word")};
    saveHistory();
    writeSeed("fuzz_settings", "settings-and-history", dataFile("TMF.ini"));
    writeSeed("fuzz_settings", "hand-edited",
              "; edited by hand\r\n[Sysoption]\r\nSaveTo = \"  spaced  \"\r\nTaskCount=99\r\n"
              "SaveFormat=x\r\nAutoClean=yes\r\n[History]\r\nword2=\\t\r\nword9=late\r\n"
              "[Other]\r\nkey=$HOME\\\\path\r\n");
}

std::string makeScratchHome() {
    std::string pattern = (fs::temp_directory_path() / "tomeferry-seeds-XXXXXX").string();
    if (!mkdtemp(&pattern[0])) throw std::runtime_error("cannot make a scratch folder");
    setenv("HOME", pattern.c_str(), 1);
    resetDataFolder();
    fs::create_directory(nativePath(DataFolder));
    SettingsFile = defaultSettingsFile();
    return pattern;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: tomeferry-fuzzseeds CORPUS_DIR TEST_DATA_DIR\n";
        return 2;
    }
    CorpusDir = argv[1];
    wxInitializer init;
    if (!init.IsOk()) return 2;
    const std::string home = makeScratchHome();
    int rc = 0;
    try {
        CEngin::globalInit();
        {
            Sites sites;
            write17k(sites);
            writeQidian(sites);
            writeArticleSite(sites, "99reader", C99ReaderEngin::BaseUrl, C99ReaderEngin::BaseUrl);
            writeArticleSite(sites, "baishuku", CBaishukuEngin::SearchHostUrl,
                             CBaishukuEngin::BaseUrl);
            writeYisou(sites);
            writeTexts(sites);
            writeSourceRules(sites, argv[2]);
        }
        writeFixtures(argv[2]);
        writeTaskFiles();
        writeDetailsFiles();
        writeSettingsFiles();
    } catch (const std::exception& e) {
        std::cerr << "tomeferry-fuzzseeds: " << e.what() << "\n";
        rc = 1;
    } catch (...) {
        std::cerr << "tomeferry-fuzzseeds: a fetch failed\n";
        rc = 1;
    }
    CEngin::globalCleanup();
    std::error_code ec;
    fs::remove_all(home, ec);
    return rc;
}
