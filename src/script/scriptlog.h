#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Where scripts' log lines go (java.log, java.toast, …, and why a script of a
// source failed): to the program's log, stderr, as "tomeferry: SOURCE: line",
// at most MaxLinesPerSource lines per source and process, so that a source
// that logs every chapter cannot flood it; or, while a Capture lives on the
// thread, into the capture (tomeferry-cli sources test shows them there).
// Never to a dialog.
class ScriptLog {
public:
    static constexpr int MaxLinesPerSource = 50;

    static void note(const std::string& sourceName, const std::string& line);
    // A secret (a login's password) that no line shows from now on: each
    // occurrence becomes "***". Secrets shorter than MinSecretBytes are
    // left alone, lest every line lose its digits.
    static void hide(const std::string& secret);
    static constexpr size_t MinSecretBytes = 3;
    // The text with every secret hidden (for what a login shows).
    static std::string withoutSecrets(const std::string& text);

    // Takes the calling thread's lines while it lives (nested captures take
    // them in turn).
    class Capture {
    public:
        Capture();
        ~Capture();
        Capture(const Capture&) = delete;
        Capture& operator=(const Capture&) = delete;
        // The lines so far, taken out.
        std::vector<std::string> take();

    private:
        std::vector<std::string> m_lines;
        Capture* m_previous;
        friend class ScriptLog;
    };
};
