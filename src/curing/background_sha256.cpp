// SPDX-License-Identifier: GPL-3.0-or-later
#include "curing/background_sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

// Passes pieces of bytes from a caller to one worker thread through a single slot guarded by the
// mutex. Add fills the slot and sets busy_, the worker hashes it and clears busy_, and both sides
// wait on the same condition variable. Result is called once, after the last Add, since it
// finalises the context.
void BackgroundSha256::ContextDeleter::operator()(evp_md_ctx_st* context) const {
    EVP_MD_CTX_free(context);
}

BackgroundSha256::BackgroundSha256() : context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("cannot start SHA-256 in libcrypto");
    // Started last, when the context is ready for the worker to use.
    thread_ = std::thread([this] { Hash(); });
}

BackgroundSha256::~BackgroundSha256() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void BackgroundSha256::WaitIdle(std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [this] { return !busy_; });
}

void BackgroundSha256::Add(std::span<const char> bytes) {
    {
        std::unique_lock lock(mutex_);
        WaitIdle(lock);
        piece_ = bytes;
        busy_ = true;
    }
    changed_.notify_all();
}

QByteArray BackgroundSha256::Result() {
    std::unique_lock lock(mutex_);
    WaitIdle(lock);
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    if (failed_ ||
        EVP_DigestFinal_ex(context_.get(), reinterpret_cast<unsigned char*>(digest.data()),
                           &length) != 1)
        throw std::runtime_error("SHA-256 in libcrypto failed");
    digest.resize(static_cast<qsizetype>(length));
    return digest;
}

void BackgroundSha256::Hash() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return busy_ || stopping_; });
        // Tested before the piece, so a piece not yet begun is dropped on destruction.
        if (stopping_) return;
        const std::span<const char> piece = piece_;
        // Hashing runs unlocked; busy_ keeps Add and Result off the context meanwhile.
        lock.unlock();
        const bool hashed = EVP_DigestUpdate(context_.get(), piece.data(), piece.size()) == 1;
        lock.lock();
        // A failure sticks, and Result reports it.
        failed_ = failed_ || !hashed;
        busy_ = false;
        changed_.notify_all();
    }
}
