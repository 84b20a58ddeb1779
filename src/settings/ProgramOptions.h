#pragma once

// The program's own options beyond the main window's controls: what the Preferences dialog
// edits, kept in the section "Settings" of the INI file beside the main window's keys. A plain
// record, so the engine and the tests read it without a window.
struct TProgramOptions
{
    // Each option is a field with its default here, its INI key in the main window's
    // preferences and its control in the Preferences dialog.

    // Closing the window keeps the program running in the tray, where the desktop has one.
    bool KeepInTray = false;
    // An XDG autostart entry starts the program minimized with the desktop session.
    bool StartWithSession = false;
    // Split recording: a new file every RecordSplitMinutes minutes, and before a file passes
    // RecordSplitMiB MiB; 0 sets no limit of that kind.
    int RecordSplitMinutes = 0;
    int RecordSplitMiB = 0;
    // The level meters on a dB scale (-60 dBFS to full scale) with a peak hold, instead of the
    // linear scale.
    bool MeterScaleDb = false;
    // The capture block in milliseconds: 20, or 10 or 5 for live monitoring (a shorter delay
    // from input to output, more work for the processor); taken at the next ON.
    int CaptureBlockMs = 20;
};
