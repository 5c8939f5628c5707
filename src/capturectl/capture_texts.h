#pragma once
// The capture control's string table and fixed message texts.
namespace lumbra::capture {

inline constexpr char kText224[] = "Capture Cancled/ Failed.";
inline constexpr char kText233[] =
    "Link configuration error.  Ensure you have defined link file in the Fennic.ini file for the type you are "
    "specifying.  If you are not specifying a type then you must have a default defined.";
inline constexpr char kText234[] = "Failed DdeExecute";
inline constexpr char kText235[] = "Failed to start up KX";
inline constexpr char kText236[] = "Failed to initialize DDE";
inline constexpr char kText237[] = "Failed to get link File";
inline constexpr char kText238[] = "Failed to get card File";
inline constexpr char kText241[] = "Please select capture method.";
inline constexpr char kText242[] =
    "The environment variable TEMP is not set or is set to a path that is invalid/inaccessible: ";
inline constexpr char kText243[] =
    "Error: No workstation software was found.  This component requires Client Workstation software.";

inline constexpr char kCaptureIniFailed[] = "Failed to get Fennic.ini. Error Status code %ld";
inline constexpr char kCaptureServerFailed[] =
    "Capture Server Error: Capture Data Failed.  See c:\\kvras32.log for details.";
inline constexpr char kNegativeDimension[] = "Image dimension can not be less than 0. Height=%d and Width=%d";
inline constexpr char kNoCardInterface[] = "unable to create instance of card interface";
inline constexpr char kSignatureFilter[] = "Signature Files (*.wmf)|*.wmf|All Files (*.*)|*.*||";

}  // namespace lumbra::capture
