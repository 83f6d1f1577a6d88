// Owners of Win32 and run-time resources: each closes what it holds when it goes, so
// that every way out of a function gives its resources back and a failure path is a
// plain return.
#pragma once

#include <windows.h>
#include <io.h>
#include <objbase.h>
#include <oleauto.h>

#include <cstdint>
#include <new>
#include <utility>

namespace kx {

// Owns one value of a kind of resource. Traits give the kind: its type, the value
// that holds nothing and how a held value is closed. Movable, not copyable.
template <class Traits>
class UniqueResource {
  public:
    using Type = typename Traits::Type;

    UniqueResource() = default;
    explicit UniqueResource(Type value) : value_(value) {}
    ~UniqueResource() { Reset(); }
    UniqueResource(UniqueResource&& other) noexcept : value_(other.Release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        Reset(other.Release());
        return *this;
    }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;

    Type Get() const { return value_; }
    // For a call that returns the resource through an out parameter.
    Type* Put() {
        Reset();
        return &value_;
    }
    Type Release() { return std::exchange(value_, Traits::Empty()); }
    void Reset(Type value = Traits::Empty()) {
        const Type previous = std::exchange(value_, value);
        if (previous != Traits::Empty()) {
            Traits::Close(previous);
        }
    }
    explicit operator bool() const { return value_ != Traits::Empty(); }

  private:
    Type value_ = Traits::Empty();
};

struct RegistryKeyTraits {
    using Type = HKEY;
    static Type Empty() { return nullptr; }
    static void Close(Type key) { ::RegCloseKey(key); }
};
using UniqueHkey = UniqueResource<RegistryKeyTraits>;

// A kernel handle whose failure value is INVALID_HANDLE_VALUE (CreateFile).
struct FileHandleTraits {
    using Type = HANDLE;
    static Type Empty() { return INVALID_HANDLE_VALUE; }
    static void Close(Type handle) { ::CloseHandle(handle); }
};
using UniqueFileHandle = UniqueResource<FileHandleTraits>;

// A kernel handle whose failure value is null (CreateProcess, CreateEvent, OpenProcess).
struct KernelHandleTraits {
    using Type = HANDLE;
    static Type Empty() { return nullptr; }
    static void Close(Type handle) { ::CloseHandle(handle); }
};
using UniqueKernelHandle = UniqueResource<KernelHandleTraits>;

// Pages reserved and committed by VirtualAlloc, released whole.
struct VirtualMemoryTraits {
    using Type = void*;
    static Type Empty() { return nullptr; }
    static void Close(Type pages) { ::VirtualFree(pages, 0, MEM_RELEASE); }
};
using UniqueVirtualMemory = UniqueResource<VirtualMemoryTraits>;

// bytes of committed pages, which the system hands out zero-filled (and maps at their
// first touch). Throws std::bad_alloc when they cannot be had.
inline UniqueVirtualMemory CommitPages(std::uint64_t bytes) {
    UniqueVirtualMemory pages(::VirtualAlloc(nullptr, static_cast<SIZE_T>(bytes),
                                             MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!pages) {
        throw std::bad_alloc();
    }
    return pages;
}

struct BstrTraits {
    using Type = BSTR;
    static Type Empty() { return nullptr; }
    static void Close(Type text) { ::SysFreeString(text); }
};
using UniqueBstr = UniqueResource<BstrTraits>;

// A descriptor of the C run-time's low-level I/O.
struct DescriptorTraits {
    using Type = int;
    static Type Empty() { return -1; }
    static void Close(Type descriptor) { _close(descriptor); }
};
using UniqueDescriptor = UniqueResource<DescriptorTraits>;

// Holds one reference to a COM interface.
template <class Interface>
class ComPtr {
  public:
    ComPtr() = default;
    ~ComPtr() { Reset(); }
    ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) {
            Reset();
            pointer_ = std::exchange(other.pointer_, nullptr);
        }
        return *this;
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;

    Interface* Get() const { return pointer_; }
    Interface* operator->() const { return pointer_; }
    // For a call that returns an interface through an out parameter.
    Interface** Put() {
        Reset();
        return &pointer_;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }
    void Reset() {
        if (Interface* previous = std::exchange(pointer_, nullptr)) {
            previous->Release();
        }
    }
    explicit operator bool() const { return pointer_ != nullptr; }

  private:
    Interface* pointer_ = nullptr;
};

// COM initialised on the calling thread for as long as the object lives (when the
// initialisation succeeded).
class ComInitialization {
  public:
    explicit ComInitialization(DWORD concurrencyModel)
        : result_(::CoInitializeEx(nullptr, concurrencyModel)) {}
    ~ComInitialization() {
        if (SUCCEEDED(result_)) {
            ::CoUninitialize();
        }
    }
    ComInitialization(const ComInitialization&) = delete;
    ComInitialization& operator=(const ComInitialization&) = delete;

    bool Succeeded() const { return SUCCEEDED(result_); }

  private:
    HRESULT result_;
};

// The process's attachment to a console, attached to or created; released (FreeConsole)
// when the owner goes.
class ConsoleAttachment {
  public:
    ConsoleAttachment() = default;
    ~ConsoleAttachment() { Reset(); }
    ConsoleAttachment(ConsoleAttachment&& other) noexcept
        : held_(std::exchange(other.held_, false)) {}
    ConsoleAttachment& operator=(ConsoleAttachment&& other) noexcept {
        if (this != &other) {
            Reset();
            held_ = std::exchange(other.held_, false);
        }
        return *this;
    }
    ConsoleAttachment(const ConsoleAttachment&) = delete;
    ConsoleAttachment& operator=(const ConsoleAttachment&) = delete;

    // Attaches to the console of the process that started this one or, when there is
    // none, creates one; created tells which. Either way the process may now hold a
    // console, which the owner releases.
    static ConsoleAttachment AttachToParentOrCreate(bool& created) {
        ConsoleAttachment attachment;
        created = !::AttachConsole(ATTACH_PARENT_PROCESS);
        if (created) {
            ::AllocConsole();
        }
        attachment.held_ = true;
        return attachment;
    }
    void Reset() {
        if (std::exchange(held_, false)) {
            ::FreeConsole();
        }
    }

  private:
    bool held_ = false;
};

}  // namespace kx
