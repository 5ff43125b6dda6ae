#pragma once

#include <map>
#include <mutex>
#include <string>

// The login tokens a site has given out, each good for a number of answers
// (the site spends one per chapter it serves), and a switch that makes them
// all expire at once, as when a site's sessions time out. A token stays
// known after it expired, so the site can tell an expired login from a
// token it never gave. Safe to use from several threads at once.
class SimLogins {
public:
    enum class Standing { Unknown, Expired, Valid };

    explicit SimLogins(int answersPerToken);

    // A new token (32 random lower-case hex digits), good for
    // answersPerToken answers.
    std::string issue();
    // Where token stands now.
    Standing standing(const std::string& token) const;
    // Spends one answer of a valid token; false, and nothing spent, when it
    // is not valid (any more).
    bool spend(const std::string& token);
    // Every token given out so far expires.
    void expireAll();

private:
    const int m_answersPerToken;
    mutable std::mutex m_mutex;
    std::map<std::string, int> m_answersLeft;  // by token; 0: expired
};
