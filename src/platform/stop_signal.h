#pragma once
// A request from outside to end the program (SIGTERM, SIGINT; the console's
// close on Windows), turned into something the program's loops can see.
namespace ds::platform {

/// From now on the stop signals set the stop flag instead of ending the
/// process at once, and `wake` runs once, on a thread of its own (never in
/// the signal handler), to wake whatever waits. A peer closing its end of a
/// pipe or socket (a voice service that restarts) no longer ends the program
/// either. Call once, early, before other threads start.
void catch_stop_signals(void (*wake)());

/// True once a stop signal came. Safe to call from anywhere.
bool stop_requested();

/// Sleeps for `seconds`, or less when a stop signal comes (or came).
void sleep_unless_stopped(double seconds);

}  // namespace ds::platform
