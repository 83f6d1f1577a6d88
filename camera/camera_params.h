// Camera parameter ids of the TAVIX library, as the program reads and writes them, and
// the type of each one's value.
#pragma once

#include <cstdint>

using ParamId = std::uint32_t;

// ReportCamera reads this into a std::uint16_t and passes it to TavixVersionText, so the
// variable's type belongs to the id.
inline constexpr ParamId ParamDriverVersion = 0x06000002;
// Read before ParamDriverInfo, as a signed 16-bit value: ReportDriverInfo throws on a negative
// length and skips the text read altogether when it is 0.
inline constexpr ParamId ParamDriverInfoLength = 0x01000001;
// This text has no fixed buffer size below; its buffer is exactly as long as ParamDriverInfoLength
// reported.
inline constexpr ParamId ParamDriverInfo = 0x0D000005;
// Not every camera has to offer this one: ReportSystemsInfo asks for its availability first,
// prints N/A without it, and otherwise pauses before and after the read.
inline constexpr ParamId ParamSystemsInfo = 0x0D020218;
inline constexpr ParamId ParamVendorName = 0x0D020083;
inline constexpr ParamId ParamSystemName = 0x0D020082;
inline constexpr ParamId ParamProductName = 0x0D020084;
inline constexpr ParamId ParamPartNumber = 0x0D020085;
inline constexpr ParamId ParamSerialNumber = 0x0D020215;
inline constexpr ParamId ParamChipName = 0x0D020081;
inline constexpr ParamId ParamReadoutPort = 0x090200F7;
inline constexpr ParamId ParamSpeedIndex = 0x01020201;
inline constexpr ParamId ParamSpeedName = 0x0D020203;
inline constexpr ParamId ParamPixelTime = 0x06020204;
inline constexpr ParamId ParamGainIndex = 0x01020200;
inline constexpr ParamId ParamGainName = 0x0D020202;
inline constexpr ParamId ParamBitDepth = 0x010201FF;
inline constexpr ParamId ParamRoiCount = 0x060300A9;
inline constexpr ParamId ParamTemperature = 0x0102020D;
inline constexpr ParamId ParamPpIndex = 0x0102021F;
inline constexpr ParamId ParamPpFeatureName = 0x0D02021E;
inline constexpr ParamId ParamPpFeatureId = 0x06020225;
inline constexpr ParamId ParamPpParamIndex = 0x01020221;
inline constexpr ParamId ParamPpParamName = 0x0D020222;
inline constexpr ParamId ParamPpParamId = 0x06020226;
inline constexpr ParamId ParamPpParam = 0x07020223;
inline constexpr ParamId ParamExposureResolution = 0x06030004;
inline constexpr ParamId ParamClearMode = 0x0902020B;
inline constexpr ParamId ParamMetadataEnabled = 0x0B0300A8;
inline constexpr ParamId ParamZentaStreamingEnabled = 0x0B0202BC;
inline constexpr ParamId ParamCentroidsEnabled = 0x0B0300AA;
inline constexpr ParamId ParamSensorWidth = 0x0602003A;
inline constexpr ParamId ParamSensorHeight = 0x06020039;

// Fixed text buffer sizes, terminating zero included.
inline constexpr unsigned kSystemsInfoBufferSize = 1024;
// Leaves 31 characters of text, since the terminating zero takes the last place.
inline constexpr unsigned kNameBufferSize = 32;
// Leaves 16 characters of text beside the terminating zero.
inline constexpr unsigned kChipNameBufferSize = 17;

// How a parameter's value is passed: a text into the caller's buffer, or a number of
// this width. Flags (AttrAvailable, AttrLive) are 16-bit and counts (AttrCount)
// unsigned 32-bit whatever the parameter.
enum class ParamType { Text, U16, I16, U32, I32 };
using ParamFlag = std::uint16_t;   // AttrAvailable, AttrLive
using ParamCount = std::uint32_t;  // AttrCount

// What the program and the library agree on for each parameter: its id, the spelling
// of its constant, its value's type and, for a text, the caller's buffer size (0: the
// driver info, sized by ParamDriverInfoLength).
struct ParamSpec {
    ParamId id;
    const char* name;
    ParamType type;
    unsigned bufferSize;
};

#define TAVIX_PARAM(id, type, size)    \
    ParamSpec {                        \
        id, #id, ParamType::type, size \
    }
inline constexpr ParamSpec kParamSpecs[] = {
    TAVIX_PARAM(ParamDriverVersion, U16, 0),
    TAVIX_PARAM(ParamDriverInfoLength, I16, 0),
    TAVIX_PARAM(ParamDriverInfo, Text, 0),
    TAVIX_PARAM(ParamSystemsInfo, Text, kSystemsInfoBufferSize),
    TAVIX_PARAM(ParamVendorName, Text, kNameBufferSize),
    TAVIX_PARAM(ParamSystemName, Text, kNameBufferSize),
    TAVIX_PARAM(ParamProductName, Text, kNameBufferSize),
    TAVIX_PARAM(ParamPartNumber, Text, kNameBufferSize),
    TAVIX_PARAM(ParamSerialNumber, Text, kNameBufferSize),
    TAVIX_PARAM(ParamChipName, Text, kChipNameBufferSize),
    TAVIX_PARAM(ParamReadoutPort, I32, 0),
    TAVIX_PARAM(ParamSpeedIndex, I16, 0),
    TAVIX_PARAM(ParamSpeedName, Text, kNameBufferSize),
    TAVIX_PARAM(ParamPixelTime, U16, 0),
    TAVIX_PARAM(ParamGainIndex, I16, 0),
    TAVIX_PARAM(ParamGainName, Text, kNameBufferSize),
    TAVIX_PARAM(ParamBitDepth, I16, 0),
    TAVIX_PARAM(ParamRoiCount, U16, 0),
    TAVIX_PARAM(ParamTemperature, I16, 0),
    TAVIX_PARAM(ParamPpIndex, I16, 0),
    TAVIX_PARAM(ParamPpFeatureName, Text, kNameBufferSize),
    TAVIX_PARAM(ParamPpFeatureId, I32, 0),
    TAVIX_PARAM(ParamPpParamIndex, I16, 0),
    TAVIX_PARAM(ParamPpParamName, Text, kNameBufferSize),
    TAVIX_PARAM(ParamPpParamId, I32, 0),
    TAVIX_PARAM(ParamPpParam, U32, 0),
    TAVIX_PARAM(ParamExposureResolution, U16, 0),
    TAVIX_PARAM(ParamClearMode, I32, 0),
    TAVIX_PARAM(ParamMetadataEnabled, U16, 0),
    TAVIX_PARAM(ParamZentaStreamingEnabled, U16, 0),
    TAVIX_PARAM(ParamCentroidsEnabled, U16, 0),
    TAVIX_PARAM(ParamSensorWidth, U16, 0),
    TAVIX_PARAM(ParamSensorHeight, U16, 0),
};
#undef TAVIX_PARAM

// The entry of an id; null for an id the table does not hold.
constexpr const ParamSpec* FindParamSpec(ParamId id) {
    for (const ParamSpec& spec : kParamSpecs) {
        if (spec.id == id) {
            return &spec;
        }
    }
    return nullptr;
}

// The C++ type of a parameter's value: ParamValue<ParamClearMode> is std::int32_t.
template <ParamType type>
struct ParamCType;
template <>
struct ParamCType<ParamType::U16> {
    using type = std::uint16_t;
};
template <>
struct ParamCType<ParamType::I16> {
    using type = std::int16_t;
};
template <>
struct ParamCType<ParamType::U32> {
    using type = std::uint32_t;
};
template <>
struct ParamCType<ParamType::I32> {
    using type = std::int32_t;
};
template <ParamId id>
using ParamValue = typename ParamCType<FindParamSpec(id)->type>::type;
