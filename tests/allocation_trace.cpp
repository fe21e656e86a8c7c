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

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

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
        std::fwrite(buffer_, 1, length_, stdout);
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

void* allocate(const char* form, std::size_t size)
{
    void* block = std::malloc(size == 0 ? 1 : size);
    TraceLine("[").add(form).add(" ").number(size).add(" -> ").pointer(block);
    return block;
}

void* allocateAligned(const char* form, std::size_t size, std::align_val_t alignment)
{
    const auto align = static_cast<std::size_t>(alignment);
    const std::size_t rounded = (size + align - 1) / align * align;
    void* block = std::aligned_alloc(align, rounded == 0 ? align : rounded);
    TraceLine("[").add(form).add(" ").number(size).add(" -> ").pointer(block);
    return block;
}

void release(const char* form, void* block)
{
    if (block != nullptr) {
        TraceLine("[").add(form).add(" ").pointer(block);
        std::free(block);
    }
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
void* operator new(std::size_t size) { return orThrow(allocate("new", size)); }
void* operator new[](std::size_t size) { return orThrow(allocate("new[]", size)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate("new nothrow", size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate("new[] nothrow", size); }
void* operator new(std::size_t size, std::align_val_t a) { return orThrow(allocateAligned("new aligned", size, a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return orThrow(allocateAligned("new[] aligned", size, a)); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateAligned("new aligned nothrow", size, a); }
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateAligned("new[] aligned nothrow", size, a); }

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
