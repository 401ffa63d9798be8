/*
 * Packs one typed value into a type code and payload bytes, and converts it back. The constructors
 * go through setSigned(), setUnsigned() or setText(), or straight to setRaw(), which fixes code
 * and payload together. Incoming bytes pass the checks in read() before they become an argument,
 * and readList() repeats that along a list. The accessors rely on this: they choose the type to
 * load by the code and do not look at the payload's length again.
 */
#include "devlib/core/LogMesArg.h"

#include <bit>
#include <cstring>
#include <limits>

namespace vesk {

namespace {

static_assert(std::endian::native == std::endian::little,
              "argument payloads are stored in the machine's byte order");

// Payload size each fixed-size code requires; 0 for codes of variable size.
std::size_t fixedPayloadSize(std::uint8_t type) {
    switch (type) {
        case CLogMesArg::Bool:
        case CLogMesArg::Int8:
        case CLogMesArg::UInt8:
            return 1;
        case CLogMesArg::Int16:
        case CLogMesArg::UInt16:
            return 2;
        case CLogMesArg::Int32:
        case CLogMesArg::UInt32:
        case CLogMesArg::Float:
            return 4;
        case CLogMesArg::Int64:
        case CLogMesArg::UInt64:
        case CLogMesArg::Double:
            return 8;
        default:
            return 0;
    }
}

// The payload must hold at least sizeof(T) bytes, which is not checked here. Copying avoids any
// demand on the alignment of the bytes.
template <typename T>
T loadAs(std::span<const std::uint8_t> payload) {
    T value{};
    std::memcpy(&value, payload.data(), sizeof(T));
    return value;
}

}  // namespace

CLogMesArg::CLogMesArg(bool value) {
    const std::uint8_t byte = value ? 1 : 0;
    setRaw(Bool, &byte, 1);
}

CLogMesArg::CLogMesArg(float value) {
    setRaw(Float, &value, sizeof value);
}

CLogMesArg::CLogMesArg(double value) {
    setRaw(Double, &value, sizeof value);
}

CLogMesArg::CLogMesArg(const std::string& text) {
    setText(text);
}

CLogMesArg::CLogMesArg(std::string_view text) {
    setText(text);
}

CLogMesArg::CLogMesArg(const char* text) {
    // A string_view cannot be built from null, so a null text leaves the argument Empty.
    if (text)
        setText(text);
}

void CLogMesArg::setSigned(std::int64_t v) {
    // The value picks the code, not the caller's type: 100 becomes Int8, 200 becomes Int16 because
    // Int8 ends at 127, and 40000 becomes Int32.
    if (v >= std::numeric_limits<std::int8_t>::min() &&
        v <= std::numeric_limits<std::int8_t>::max()) {
        const auto n = static_cast<std::int8_t>(v);
        setRaw(Int8, &n, sizeof n);
    } else if (v >= std::numeric_limits<std::int16_t>::min() &&
               v <= std::numeric_limits<std::int16_t>::max()) {
        const auto n = static_cast<std::int16_t>(v);
        setRaw(Int16, &n, sizeof n);
    } else if (v >= std::numeric_limits<std::int32_t>::min() &&
               v <= std::numeric_limits<std::int32_t>::max()) {
        const auto n = static_cast<std::int32_t>(v);
        setRaw(Int32, &n, sizeof n);
    } else {
        setRaw(Int64, &v, sizeof v);
    }
}

void CLogMesArg::setUnsigned(std::uint64_t v) {
    // Without a sign the ranges reach further: 200 still fits UInt8, and 300 becomes UInt16.
    if (v <= std::numeric_limits<std::uint8_t>::max()) {
        const auto n = static_cast<std::uint8_t>(v);
        setRaw(UInt8, &n, sizeof n);
    } else if (v <= std::numeric_limits<std::uint16_t>::max()) {
        const auto n = static_cast<std::uint16_t>(v);
        setRaw(UInt16, &n, sizeof n);
    } else if (v <= std::numeric_limits<std::uint32_t>::max()) {
        const auto n = static_cast<std::uint32_t>(v);
        setRaw(UInt32, &n, sizeof n);
    } else {
        setRaw(UInt64, &v, sizeof v);
    }
}

void CLogMesArg::setText(std::string_view text) {
    if (text.empty())
        return;
    // The size field is one byte, so 300 characters are cut to 254, which with the zero make 255.
    if (text.size() > MaxTextLength)
        text = text.substr(0, MaxTextLength);
    _type = Text;
    _payload.assign(text.begin(), text.end());
    _payload.push_back(0);
}

// The size must not exceed 255, or size() would return it truncated.
void CLogMesArg::setRaw(std::uint8_t type, const void* data, std::size_t size) {
    _type = type;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    _payload.assign(bytes, bytes + size);
}

std::optional<CLogMesArg> CLogMesArg::read(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 2)
        return std::nullopt;
    const std::uint8_t type = bytes[0];
    const std::uint8_t size = bytes[1];
    // The length check above keeps this subtraction from wrapping. With 6 bytes and a size of 5,
    // the 4 bytes left are too few and the record is refused.
    if (bytes.size() - 2 < size)
        return std::nullopt;
    const auto payload = bytes.subspan(2, size);

    if (type == Empty) {
        if (size != 0)
            return std::nullopt;
    } else if (type == Text) {
        // A text ends at its own zero. A zero inside is kept: the writer puts a
        // std::string's characters as they are, and the list must still walk.
        if (size == 0 || payload[size - 1] != 0)
            return std::nullopt;
    } else if (type < Text) {
        // Codes 1 to 11 need their exact size because loadAs() copies a fixed number of bytes.
        // Codes above 12 match no branch and pass with any size.
        if (size != fixedPayloadSize(type))
            return std::nullopt;
    }

    CLogMesArg arg;
    arg.setRaw(type, payload.data(), payload.size());
    return arg;
}

std::optional<std::vector<CLogMesArg>> CLogMesArg::readList(std::span<const std::uint8_t> bytes,
                                                            std::size_t count) {
    std::vector<CLogMesArg> args;
    // The count is not yet checked against the bytes, so a huge one must not cause a huge
    // allocation. Longer lists still grow as records are read.
    args.reserve(count < 128 ? count : 128);
    for (std::size_t i = 0; i < count; ++i) {
        auto arg = read(bytes);
        if (!arg)
            return std::nullopt;
        // Not serializedSize(): that is 0 for an Empty record, which still takes two bytes in the
        // list, and the walk would read it again.
        bytes = bytes.subspan(arg->size() + 2u);
        args.push_back(std::move(*arg));
    }
    return args;
}

std::size_t CLogMesArg::serialize(std::span<std::uint8_t> out) const {
    const std::size_t n = serializedSize();
    if (n == 0 || out.size() < n)
        return 0;
    out[0] = _type;
    out[1] = size();
    if (!_payload.empty())
        std::memcpy(out.data() + 2, _payload.data(), _payload.size());
    return n;
}

std::int64_t CLogMesArg::toInt64() const {
    switch (_type) {
        case Bool:
        case UInt8:
            return loadAs<std::uint8_t>(_payload);
        case Int8:
            return loadAs<std::int8_t>(_payload);
        case Int16:
            return loadAs<std::int16_t>(_payload);
        case UInt16:
            return loadAs<std::uint16_t>(_payload);
        case Int32:
            return loadAs<std::int32_t>(_payload);
        case UInt32:
            return loadAs<std::uint32_t>(_payload);
        case Int64:
            return loadAs<std::int64_t>(_payload);
        case UInt64:
            // Values above the signed maximum wrap to negative ones; the largest UInt64 gives -1.
            return static_cast<std::int64_t>(loadAs<std::uint64_t>(_payload));
        default:
            // Float and Double end here too: they give 0 and are not rounded to an integer.
            return 0;
    }
}

std::uint64_t CLogMesArg::toUInt64() const {
    if (_type == UInt64)
        return loadAs<std::uint64_t>(_payload);
    // Negative values wrap, so an Int8 of -1 gives 18446744073709551615.
    return static_cast<std::uint64_t>(toInt64());
}

double CLogMesArg::toDouble() const {
    switch (_type) {
        case Float:
            return loadAs<float>(_payload);
        case Double:
            return loadAs<double>(_payload);
        case UInt64:
            // Handled apart from the default, since toInt64() would turn the upper half of the
            // range negative.
            return static_cast<double>(loadAs<std::uint64_t>(_payload));
        default:
            return static_cast<double>(toInt64());
    }
}

std::string_view CLogMesArg::toText() const {
    if (_type != Text || _payload.empty())
        return {};
    // Up to the first zero, as a reader of the text as a C string sees it.
    const auto* chars = reinterpret_cast<const char*>(_payload.data());
    // A payload of "ab", zero, "cd", zero gives "ab". The view points into this argument's own
    // bytes and must not outlive them.
    const void* zero = std::memchr(chars, 0, _payload.size());
    const std::size_t n =
        zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - chars) : _payload.size();
    return {chars, n};
}

}  // namespace vesk
