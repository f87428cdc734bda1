// basalt bound for one path: the real library as it comes (native), or its
// trampoline twin with each cipher context pinned through the same hook the
// AES tests use (vector: off the AES and carry-less multiply instructions;
// scalar: the bitsliced code). trampoline() reaches the twin's other hooks.
#pragma once

#include <dlfcn.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "harness.h"
#include "registration.h"
#include "trampolines/trampolines.h"

namespace vesk::bench {

class BasaltBinding {
public:
    explicit BasaltBinding(Path path) : path_(path) {
        if (path == Path::Native) {
            h_ = std::make_unique<vesk::test::BasaltHarness>();
            h_->bind();
            return;
        }
        auto t = std::make_unique<vesk::test::TrampolineHarness>();
        t->bind();
        h_ = std::move(t);
        pin_ = reinterpret_cast<void (*)(vesk_SW_cipher_ctx *)>(
            trampoline(path == Path::Vector ? "trampoline_cipher_pin_vector" : "trampoline_cipher_pin_portable"));
    }
    basalt_root *root() const { return h_->root(); }
    vesk::test::BasaltHarness &harness() { return *h_; }
    Path path() const { return path_; }

    // Pins a new cipher context to this binding's path (nothing for native).
    void pin(vesk_SW_cipher_ctx *ctx) const {
        if (pin_ != nullptr && ctx != nullptr) pin_(ctx);
    }

    void *trampoline(const char *name) const {
        void *handle = dlopen(BASALT_TRAMPOLINES_PATH, RTLD_NOW | RTLD_NOLOAD);
        if (handle == nullptr) throw std::runtime_error("basalt_trampolines is not loaded");
        void *fn = dlsym(handle, name);
        dlclose(handle);
        if (fn == nullptr) throw std::runtime_error(std::string("trampoline missing: ") + name);
        return fn;
    }

private:
    Path path_;
    std::unique_ptr<vesk::test::BasaltHarness> h_;
    void (*pin_)(vesk_SW_cipher_ctx *) = nullptr;
};

}  // namespace vesk::bench
