#pragma once
// Controller commands that read measurements, version, status, clock and the
// event log, and the one that sets the controller's clock. Each returns the
// exchange's result (COM_OK on success); outputs change only on success unless
// noted.

#include <array>
#include <cstdint>
#include <string>

// 0x90: firmware kind (0xA1 application, 0x1A boot loader), major and minor version.
int Read_USB_Version(std::uint8_t& kind, std::uint8_t& major, std::uint8_t& minor);
// 0x91: controller 1, controller 2, AC, battery 1, 2, 3 in degrees Celsius.
int Read_Temperature(std::array<std::int8_t, 6>& temps);
// 0x92: sets the controller's clock from the PC's; waits 2 s after success.
int Write_device_time();
// 0x93: " h:m:s" of the controller's clock.
int Read_Device_Time(std::string& text);
// 0x94: both status words, set to 0 first.
int Read_Status(int& status1, int& status2);
// 0x95: level (0 after a failure), hours and minutes left; COM_GAUGE_DISCARDED
// for an implausible reading. Stores watts and minutes in log_structure.
int Read_Gauge(int& level, int& hours, int& minutes);
// 0x96: thirteen signed words in hundredths (rail volts, rail amps, battery
// volts, battery amps, load amps, then words no caller reads).
int Get_AD_Reading(std::array<std::int16_t, 13>& words);
// 0x97: the raw reply.
int Get_Coulumb_Count(std::array<std::uint8_t, 7>& reply);
// 0xA1: number of new events, set to 0 first.
int Read_Event_Count(int& count);
// 0xAA: number of events, set to 0 first.
int Read_Num_Events(int& count);
// 0xA2: one 32-byte event record.
int Read_Event(std::array<std::uint8_t, 32>& record, int eventNumber);
// 0xA3: clears the new-event count.
int Clear_Event_Counter();
// 0xA9: the controller's state of health, into log_structure.
int GetSOHFromController();
