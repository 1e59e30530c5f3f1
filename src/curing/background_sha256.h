// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

struct evp_md_ctx_st;

// SHA-256 through OpenSSL's libcrypto, which uses the CPU's SHA instructions where it has them,
// on a thread of its own: a piece is hashed while the caller parses it, so a record's hash costs
// the reading almost nothing.
class BackgroundSha256 {
  public:
    BackgroundSha256();
    ~BackgroundSha256();
    BackgroundSha256(const BackgroundSha256&) = delete;
    BackgroundSha256& operator=(const BackgroundSha256&) = delete;

    // Starts hashing `bytes` once the piece before it is hashed. The bytes must stay as they are
    // until the next Add or Result returns.
    void Add(std::span<const char> bytes);
    // The digest of everything added (32 bytes), once it is all hashed.
    QByteArray Result();

  private:
    void Hash();
    void WaitIdle(std::unique_lock<std::mutex>& lock);

    struct ContextDeleter {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, ContextDeleter> context_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::span<const char> piece_;
    bool busy_ = false;
    bool stopping_ = false;
    bool failed_ = false;
    std::thread thread_;
};
