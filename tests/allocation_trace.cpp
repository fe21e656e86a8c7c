// Replacement global allocation and release functions that report every
// call as one line, "[new 4 -> 0x...]" or "[delete 0x...]", showing which
// form was used, for how many bytes, and in what order.
//
// The lines go into C stdio's stdout, the very buffer std::cout writes into
// (the standard streams are synchronised with stdio unless a program turns
// that off). So each line stands exactly where the program was in its
// output when it made the call, whenever that output is flushed: a prompt
// written before an allocation shows before the allocation's line. fwrite
// takes no memory through operator new, so reporting never calls itself.
// A program that turns the synchronisation off has a buffer of its own in
// std::cout, so then std::cout is flushed before each line and stdio after.
//
// Only the program's own calls are reported: those made from its own code
// (main and the templates it instantiates, such as std::vector's), not the
// blocks the C++ library takes for itself, as for std::cout's own buffer.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>

// Where the program's own machine code lies, as the linker marks it.
extern "C" char __executable_start[];
extern "C" char etext[];

namespace {

// std::cout's buffer as the program starts, stdio's own; null while
// std::cout is not made yet.
std::streambuf* const syncedBuffer = std::cout.rdbuf();

// The blocks the libraries took, whose release is not reported either.
void* libraryBlocks[64];

bool fromTheProgram(const void* caller)
{
    return caller >= __executable_start && caller < etext;
}

bool takenByALibrary(void* block, bool forget)
{
    for (void*& taken : libraryBlocks) {
        if (block != nullptr && taken == block) {
            taken = forget ? nullptr : taken;
            return true;
        }
    }
    return false;
}

void rememberLibraryBlock(void* block)
{
    for (void*& taken : libraryBlocks) {
        if (taken == nullptr) {
            taken = block;
            return;
        }
    }
}

// Builds one line in a fixed buffer: this code must not allocate.
class TraceLine {
public:
    explicit TraceLine(const char* text) { add(text); }

    TraceLine& add(const char* text)
    {
        while (*text != '\0' && length_ < sizeof buffer_) {
            buffer_[length_++] = *text++;
        }
        return *this;
    }

    TraceLine& number(std::size_t value) { return digits(value, 10); }

    TraceLine& pointer(const void* address)
    {
        if (address == nullptr) {
            return add("null");
        }
        return add("0x").digits(reinterpret_cast<std::uintptr_t>(address), 16);
    }

    ~TraceLine()
    {
        add("]\n");
        const bool ownBuffer = syncedBuffer != nullptr && std::cout.rdbuf() != syncedBuffer;
        if (ownBuffer) {
            std::cout.flush();
        }
        std::fwrite(buffer_, 1, length_, stdout);
        if (ownBuffer) {
            std::fflush(stdout);
        }
    }

private:
    TraceLine& digits(std::uintptr_t value, unsigned base)
    {
        char reversed[64];
        int count = 0;
        do {
            reversed[count++] = "0123456789abcdef"[value % base];
            value /= base;
        } while (value != 0);
        while (count > 0 && length_ < sizeof buffer_) {
            buffer_[length_++] = reversed[--count];
        }
        return *this;
    }

    char buffer_[96];
    std::size_t length_ = 0;
};

void* reported(void* block, const char* form, std::size_t size, const void* caller)
{
    if (!fromTheProgram(caller)) {
        rememberLibraryBlock(block);
        return block;
    }
    TraceLine("[").add(form).add(" ").number(size).add(" -> ").pointer(block);
    return block;
}

void* allocate(const char* form, std::size_t size, const void* caller)
{
    return reported(std::malloc(size == 0 ? 1 : size), form, size, caller);
}

void* allocateAligned(const char* form, std::size_t size, std::align_val_t alignment,
                      const void* caller)
{
    const auto align = static_cast<std::size_t>(alignment);
    const std::size_t rounded = (size + align - 1) / align * align;
    return reported(std::aligned_alloc(align, rounded == 0 ? align : rounded), form, size, caller);
}

void release(const char* form, void* block)
{
    if (block != nullptr && !takenByALibrary(block, true)) {
        TraceLine("[").add(form).add(" ").pointer(block);
    }
    std::free(block);
}

void* orThrow(void* block)
{
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

}  // namespace

// clang-format off
void* operator new(std::size_t size) { return orThrow(allocate("new", size, __builtin_return_address(0))); }
void* operator new[](std::size_t size) { return orThrow(allocate("new[]", size, __builtin_return_address(0))); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate("new nothrow", size, __builtin_return_address(0)); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate("new[] nothrow", size, __builtin_return_address(0)); }
void* operator new(std::size_t size, std::align_val_t a) { return orThrow(allocateAligned("new aligned", size, a, __builtin_return_address(0))); }
void* operator new[](std::size_t size, std::align_val_t a) { return orThrow(allocateAligned("new[] aligned", size, a, __builtin_return_address(0))); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateAligned("new aligned nothrow", size, a, __builtin_return_address(0)); }
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateAligned("new[] aligned nothrow", size, a, __builtin_return_address(0)); }

// Sized or not is the compiler's choice, so the size is not reported.
void operator delete(void* p) noexcept { release("delete", p); }
void operator delete[](void* p) noexcept { release("delete[]", p); }
void operator delete(void* p, std::size_t) noexcept { release("delete", p); }
void operator delete[](void* p, std::size_t) noexcept { release("delete[]", p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release("delete nothrow", p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release("delete[] nothrow", p); }
void operator delete(void* p, std::align_val_t) noexcept { release("delete aligned", p); }
void operator delete[](void* p, std::align_val_t) noexcept { release("delete[] aligned", p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release("delete aligned", p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release("delete[] aligned", p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release("delete aligned nothrow", p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release("delete[] aligned nothrow", p); }
// clang-format on
