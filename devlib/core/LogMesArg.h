// Typed argument of a log message: the value for one "%k" placeholder.
//
// Serialised form (one element of a MessArgList): [type code][payload size][payload].
// Records follow each other with no count, separator or padding; the count is
// kept beside the list. Multi-byte payloads are little-endian.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// The payload bytes of an argument. Up to 8 bytes (every number, short texts) are kept in the
// value itself, so that building a message's arguments allocates nothing; longer ones on the
// heap.
class CLogMesArgPayload {
public:
    template <class It>
    void assign(It first, It last) {
        const auto n = static_cast<std::size_t>(std::distance(first, last));
        _onHeap = n > InlineSize;
        if (_onHeap) {
            _heap.assign(first, last);
        } else {
            _heap.clear();
            std::copy(first, last, _inline.begin());
        }
        _size = n;
    }
    void push_back(std::uint8_t byte) {
        if (!_onHeap && _size < InlineSize) {
            _inline[_size++] = byte;
            return;
        }
        if (!_onHeap) {
            _heap.assign(_inline.begin(), _inline.begin() + static_cast<std::ptrdiff_t>(_size));
            _onHeap = true;
        }
        _heap.push_back(byte);
        ++_size;
    }
    bool empty() const { return _size == 0; }
    std::size_t size() const { return _size; }
    const std::uint8_t* data() const { return _onHeap ? _heap.data() : _inline.data(); }
    operator std::span<const std::uint8_t>() const { return {data(), _size}; }

    friend bool operator==(const CLogMesArgPayload& a, const CLogMesArgPayload& b) {
        return std::ranges::equal(std::span<const std::uint8_t>(a),
                                  std::span<const std::uint8_t>(b));
    }

private:
    static constexpr std::size_t InlineSize = 8;
    std::array<std::uint8_t, InlineSize> _inline {};
    std::vector<std::uint8_t> _heap;
    std::size_t _size = 0;
    bool _onHeap = false;
};

class CLogMesArg {
public:
    enum Type : std::uint8_t {
        Empty = 0,
        Bool = 1,
        Int8 = 2,
        Int16 = 3,
        Int32 = 4,
        Int64 = 5,
        UInt8 = 6,
        UInt16 = 7,
        UInt32 = 8,
        UInt64 = 9,
        Float = 10,
        Double = 11,
        Text = 12,
    };

    static constexpr std::size_t MaxPayloadSize = 255;
    static constexpr std::size_t MaxTextLength = MaxPayloadSize - 1;  // plus the zero

    CLogMesArg() = default;
    CLogMesArg(bool value);

    // Every integer type: signed ones take the smallest of codes 2..5 that holds
    // the value, unsigned ones the smallest of codes 6..9.
    template <std::integral I>
    requires(!std::same_as<I, bool>) CLogMesArg(I value) {
        if constexpr (std::is_signed_v<I>)
            setSigned(static_cast<std::int64_t>(value));
        else
            setUnsigned(static_cast<std::uint64_t>(value));
    }

    CLogMesArg(float value);
    CLogMesArg(double value);

    // Texts are narrow code page 1251. An empty text gives the empty value; a text
    // longer than MaxTextLength keeps its first MaxTextLength characters.
    CLogMesArg(const std::string& text);
    CLogMesArg(std::string_view text);
    CLogMesArg(const char* text);

    // Reads one serialised record from untrusted bytes. Returns nothing when the
    // record runs past the bytes, when its size does not fit its type code, or when
    // a text lacks its terminating zero. Codes above 12 are kept as opaque records.
    static std::optional<CLogMesArg> read(std::span<const std::uint8_t> bytes);

    // Reads `count` records from the start of a MessArgList; nothing when any of
    // them is malformed. Bytes after the last record are ignored.
    static std::optional<std::vector<CLogMesArg>> readList(std::span<const std::uint8_t> bytes,
                                                           std::size_t count);

    std::uint8_t type() const { return _type; }
    std::uint8_t size() const { return static_cast<std::uint8_t>(_payload.size()); }
    std::span<const std::uint8_t> payload() const { return _payload; }
    bool isEmpty() const { return _type == Empty; }

    // Bytes that serialize() writes: 0 for the empty value, else size() + 2.
    std::size_t serializedSize() const { return isEmpty() ? 0 : _payload.size() + 2; }

    // Writes the record at the start of `out`; returns the bytes written. Writes
    // nothing and returns 0 for the empty value or when `out` is too small.
    std::size_t serialize(std::span<std::uint8_t> out) const;

    // Value accessors. Integer codes 1..9 convert to either integer form; the
    // float codes to double; the text up to its first zero.
    bool isInteger() const { return _type >= Bool && _type <= UInt64; }
    bool isSignedInteger() const { return _type >= Int8 && _type <= Int64; }
    std::int64_t toInt64() const;
    std::uint64_t toUInt64() const;
    double toDouble() const;
    std::string_view toText() const;

    friend bool operator==(const CLogMesArg&, const CLogMesArg&) = default;

private:
    void setSigned(std::int64_t value);
    void setUnsigned(std::uint64_t value);
    void setText(std::string_view text);
    void setRaw(std::uint8_t type, const void* data, std::size_t size);

    std::uint8_t _type = Empty;
    CLogMesArgPayload _payload;
};

}  // namespace vesk
