#pragma once

// The desktop program's entry: one running instance per session (a second launch hands
// its URLs and files over D-Bus and exits), the delegate, the application's menu, and
// the kit's launcher that runs the event loop.

#include "PlimAppKitMainMenu.h"

class QPainter;
class QRectF;
class TavrelAppDelegate;

namespace TavrelMain {

// The application's bus name and desktop file name.
inline constexpr char applicationId[] = "com.korvahn.tavrel";

// The menu description handed to the launcher: the settings entry (in Edit), the File
// menu's commands that bring things into the library (save a page, save the clipboard's
// address, add a feed, import a book) and the View menu (open the studio, refresh all
// feeds, play or pause read-aloud), every title in the view model's language.
PlimAppMenuController::Options menuOptions(TavrelAppDelegate& delegate);

// The application's icon: its emblem in white glass on the amber ground, in a rounded
// square (the installed theme icon when there is one).
QIcon applicationIcon();
// Paints that icon into `rect`.
void paintApplicationIcon(QPainter& painter, const QRectF& rect);

// The exit status of a program whose display went away under it (its X server ended, the
// ssh link carrying it dropped, its Wayland compositor died): it quits as at a quit (what
// can be saved is saved, what cannot is said) and ends with this status, neither 0 nor the
// 1 of a failed start.
inline constexpr int displayLostStatus = 3;

// Runs the program; returns its exit code.
int main(int argc, char** argv);

} // namespace TavrelMain
