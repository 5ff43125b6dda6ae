#pragma once

#include <functional>
#include <memory>
#include <string>

class BookSource;

// Runs a book source step by step the way a reader checks one: a search,
// the first hit's book page, its index, its first chapter. For each step it
// says the request made, what each rule gave and what the source's scripts
// logged, one line at a time; it stops at the first step that gives
// nothing, saying why. How readers find out why a source fails
// (tomeferry-cli sources test, the sources dialog's 测试).
class SourceTester {
public:
    using Say = std::function<void(const std::string& line)>;

    SourceTester(std::shared_ptr<const BookSource> source, Say say);
    // True when every step gave what the next needs and the chapter has
    // text. Throws the integer 2 when the calling worker is asked to stop.
    bool run(const std::string& keyword);

    // Values longer than this are cut in what is said.
    static constexpr size_t ShownBytes = 240;

private:
    void heading(const char* step);
    void sayValue(const std::string& field, const std::string& value);
    void sayLog();
    bool failed(const std::string& why);

    std::shared_ptr<const BookSource> m_source;
    Say m_say;
};
