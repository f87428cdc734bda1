/*
 * Loads a shared object with the dynamic loader and works out the address of its ELF entry point.
 * The entry offset is read from the file itself, the load bias comes from the loader's link map,
 * and their sum is the entry. The object owns the loader handle: moving transfers it, and
 * unloading closes it.
 */
#include "host/image.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <fstream>
#include <stdexcept>
#include <utility>

namespace vesk::host {

namespace {

uintptr_t read_elf_entry(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    unsigned char ident[EI_NIDENT];
    f.read(reinterpret_cast<char *>(ident), EI_NIDENT);
    if (!f || ident[EI_MAG0] != ELFMAG0 || ident[EI_MAG1] != ELFMAG1 || ident[EI_MAG2] != ELFMAG2 ||
        ident[EI_MAG3] != ELFMAG3)
        throw std::runtime_error(path + " is not an ELF file");
    // The identification bytes are part of the header, so the full header is read from the start
    // again once the class is known.
    f.seekg(0);
    if (ident[EI_CLASS] == ELFCLASS32) {
        Elf32_Ehdr h;
        f.read(reinterpret_cast<char *>(&h), sizeof h);
        if (sizeof(void *) != 4) throw std::runtime_error(path + " is a 32-bit image");
        return h.e_entry;
    }
    Elf64_Ehdr h;
    f.read(reinterpret_cast<char *>(&h), sizeof h);
    if (sizeof(void *) != 8) throw std::runtime_error(path + " is a 64-bit image");
    return static_cast<uintptr_t>(h.e_entry);
}

}  // namespace

LoadedImage::LoadedImage(const std::string &path) : path_(path) {
    uintptr_t e_entry = read_elf_entry(path);
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
    link_map *map = nullptr;
    if (dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
        // A constructor that throws gets no destructor call, so the handle has to be closed here.
        dlclose(handle_);
        handle_ = nullptr;
        throw std::runtime_error("dlinfo failed for " + path);
    }
    base_ = map->l_addr;
    // A bias of 0x10000 and an e_entry of 0x420 give 0x10420.
    entry_ = base_ + e_entry;
}

LoadedImage::~LoadedImage() { unload(); }

LoadedImage::LoadedImage(LoadedImage &&other) noexcept { *this = std::move(other); }

LoadedImage &LoadedImage::operator=(LoadedImage &&other) noexcept {
    if (this != &other) {
        // Closes the image held so far, whose handle would be lost by the exchange below.
        unload();
        handle_ = std::exchange(other.handle_, nullptr);
        entry_ = std::exchange(other.entry_, 0);
        base_ = std::exchange(other.base_, 0);
        path_ = std::move(other.path_);
    }
    return *this;
}

// Can be called repeatedly: the handle is null after the first call, so dlclose runs once per
// load.
void LoadedImage::unload() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
    entry_ = 0;
    base_ = 0;
}

}  // namespace vesk::host
