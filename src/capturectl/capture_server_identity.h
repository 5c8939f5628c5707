#pragma once
// The capture server's fixed identity and its custom interface, shared by the capture control
// and the capture server module (tools/captureserver), so the two can never disagree.
#include <string_view>

namespace lumbra::capture {

inline constexpr std::string_view kCaptureServerClsid = "{3F6B0C20-91D4-4E2A-A7C3-5B8D1E0F4C31}";
inline constexpr std::string_view kCaptureServerProgId = "Korvel.CaptureServer";
// An older installation registers under this name only; it counts as registered too.
inline constexpr std::string_view kOlderCaptureServerProgId = "KVCaptureSvr.CaptureServer";
inline constexpr std::string_view kCaptureServerTypeLibrary = "{3F6B0C2F-91D4-4E2A-A7C3-5B8D1E0F4C31}";
inline constexpr std::string_view kCaptureInterface = "ICaptureServer";

// Positions of the interface's own methods (called by position as dispatch identifiers).
inline constexpr int kCaptureData = 1;
inline constexpr int kGetDeviceCount = 2;
inline constexpr int kGetDeviceInfo = 3;

// GetDeviceInfo's out arguments arrive as the properties of the object it returns.
inline constexpr std::string_view kInfoName = "Name";
inline constexpr std::string_view kInfoScriptId = "ScriptId";
inline constexpr std::string_view kInfoFlagA = "Offered";
inline constexpr std::string_view kInfoFlagB = "Installed";

// CaptureData's status values.
inline constexpr int kCaptureWritten = 1;
inline constexpr int kCaptureFailed = -1;

// Where the server writes its log when a capture fails, through the file layer.
inline constexpr std::string_view kCaptureLogPath = "c:\\kvras32.log";

}  // namespace lumbra::capture
