#pragma once
// Controller commands that configure the controller or drive its tests.
// Each returns the exchange's result (COM_OK on success) unless noted;
// outputs and settings change only on success.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// 0xB1: battery type in controller numbering, 'W' (weeks) or another unit
// (amp-hours, sent divided by 1000), duration, install day, month, year-2000.
int SendBattery_Init(int type, int unit, int duration, int day, int month, int year);
// 0xB4: "ServiceDate:ModelType:CartID:MaitCycle:type:Duration:".
int SendConfigString();
// 0xB3 block 0: takes the configuration string back into the settings,
// without control characters; a cycle other than 2 or 3 or a battery type
// outside the catalogue leaves its setting as it was (the debug log says so).
int ReadConfigString();
// 0xB3: the 32 bytes of event-EEPROM block `block` (1000 ms write, 2000 ms
// read); bytes change only on success.
int Read_EEPROM_Block(int block, std::array<std::uint8_t, 32>& bytes);
// 0xBA, or the status word's low bits when that fails: the battery type index.
// When the controller names a type other than the one held, the handler
// installed below is told the new index.
int GetBatteryType();
void SetBatteryTypeChangeHandler(std::function<void(int type)> handler);
// 0xB6: sets Board_Version.
int Get_Boad_Version();
// 0xB8 / 0xB7: voltage calibration factor; the read keeps it in iFactor.
int GetVoltsFactor();
int SetVoltsFactor(int factor);
// 0xBE / 0xBD: power-saver minutes.
int GetPowerSave(int& minutes);
int SetPowerSave(int minutes);
// 0xB5 with no reply awaited: asks for the maintenance record (500 ms time-outs).
int RequestSetupRecord();
// The maintenance record, the 0xB5 reply.
struct SetupInfo {
    char unit = 0;  // 'W' weeks, anything else amp-hours
    int daysInService = 0;
    int ampHoursUsed = 0;
    int installDay = 0;
    int installMonth = 0;
    int installYear = 0;  // minus 2000
};
// 0xB5 with 500 ms time-outs: reads the maintenance record into info, which
// changes only on success.
int ReadSetupRecord(SetupInfo& info);
// 0xB5: sets CycleText from the maintenance record's unit.
int GetSetupInfo();
// 0xB0 0x05 (EEPROM) / 0x06 (DAC) test: 1 when the test failed, else 0.
int Diag_Test(int unused, int subcode);
int Buzzer_Cmd(int state);  // 0 on, 1 off
int Fan_Cmd(int state);     // 1 on, 0 off
int Sleep_Cmd();            // sleep in ten minutes
// 0xB0 0x10: 1 run on battery, 2 load off, 0 normal. Returns the reply's first byte.
int Switch_Cmd(int mode);
// 0xB0 0x0C: immediate sleep; waits 1 s afterwards.
void Set_sleep_cmd();
// The technician panel's switches, awaiting no reply data (500 ms write,
// 50 s read): 0xB0 0x03 LED test; 0xB2 buzzer (0 enable, 1 disable); 0xBB
// AC module (1 on, 0 off).
int LED_Test_Cmd();
int Buzzer_Enable_Cmd(int state);
int AC_Moduel_ON_OFF(int on);
// 0xBC: the AC module's state (1 on, 0 off), or -1 when the controller did not answer.
int Get_AC_Moduel_ON_OFF();

// Offered operations that nothing in the program calls.
int SendDiag_Message(int subcode);
int SendSetup_Message(int byte1, int byte2);
int ClearNewBatteryStatus();
int ClearNewBatteryType();
int Set_Hardware(std::string_view unit, int a, int b, int c, int d);
int Get_Hardware();
void Get_SerialNumber();

// Board revision letter of a revision number.
std::string BoardLetter(int revision);

