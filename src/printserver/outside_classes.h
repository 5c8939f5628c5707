#pragma once
// The fixed identities of the outside automation classes the print-server path and the
// capture control create: the card-design application's objects (libcarvix.so) and the
// print server's objects (libprintsrv.so). Both sides include this header, so a control and
// the module it creates can never disagree about an identifier.
#include <string_view>

namespace lumbra::outside {

struct ClassIdentity {
  std::string_view clsid;
  std::string_view prog_id;
};

// Card-design application (Carvix).
inline constexpr ClassIdentity kCard{"{5C3A9E10-7B21-4D6E-8F0A-2E91C4D7A101}", "Korvel.Carvix.Card"};
inline constexpr ClassIdentity kPreviewA{"{5C3A9E11-7B21-4D6E-8F0A-2E91C4D7A101}",
                                         "Korvel.Carvix.PreviewA"};
inline constexpr ClassIdentity kPreviewB{"{5C3A9E12-7B21-4D6E-8F0A-2E91C4D7A101}",
                                         "Korvel.Carvix.PreviewB"};
inline constexpr ClassIdentity kSettingsObject{"{5C3A9E13-7B21-4D6E-8F0A-2E91C4D7A101}",
                                               "Korvel.Carvix.Settings"};
inline constexpr std::string_view kCarvixTypeLibrary = "{5C3A9E1F-7B21-4D6E-8F0A-2E91C4D7A101}";

// Print server. Whether it is installed is decided by the key "Korvel.PrintServer.Input\CLSID".
inline constexpr ClassIdentity kDataInput{"{8E64B720-1F3C-4A59-B0D2-7C15E9A3F201}",
                                          "Korvel.PrintServer.Input"};
inline constexpr ClassIdentity kJobManager{"{8E64B721-1F3C-4A59-B0D2-7C15E9A3F201}",
                                           "Korvel.PrintServer.JobManager"};
inline constexpr ClassIdentity kPrinterSelector{"{8E64B722-1F3C-4A59-B0D2-7C15E9A3F201}",
                                                "Korvel.PrintServer.PrinterSelector"};
inline constexpr std::string_view kPrintServerTypeLibrary = "{8E64B72F-1F3C-4A59-B0D2-7C15E9A3F201}";

// The card-design application's folders: HKLM "Software\Korvel\Carvix\Directories".
inline constexpr std::string_view kCarvixDirectoriesKey = "Software\\Korvel\\Carvix\\Directories";
inline constexpr std::string_view kProjectsValue = "Projects";
inline constexpr std::string_view kIniFilesValue = "IniFiles";

// The print server's own settings: HKLM "Software\Korvel\PrintServer" "CupsServer", the CUPS
// server it prints through (a host, host:port or a socket path) when CUPS_SERVER is not set.
inline constexpr std::string_view kPrintServerSettingsKey = "Software\\Korvel\\PrintServer";
inline constexpr std::string_view kCupsServerValue = "CupsServer";

// Job status values of JobManager's GetJobStatus.
inline constexpr short kJobNotFinished = 1;
inline constexpr short kJobFinished = 3;
inline constexpr short kJobAborted = 4;
inline constexpr short kJobCanceled = 5;
// JobManager's CancelJob also answers this: the job was cancelled after it had reached the
// printer, so a card may still come out.
inline constexpr short kJobMayStillPrint = 6;
// JobManager's JobReason ends a remedy with these words while the card waits; the control drops
// them from the reason of a job it has given up.
inline constexpr std::string_view kCardPrintsPromise = " and the card prints";

}  // namespace lumbra::outside
