#pragma once
// Controller commands that configure the controller or drive its tests.
// Each returns the exchange's result (COM_OK on success) unless noted;
// outputs and settings change only on success.

#include <functional>
#include <string>
#include <string_view>

// 0xB1: battery type in controller numbering, 'W' (weeks) or another unit
// (amp-hours, sent divided by 1000), duration, install day, month, year-2000.
int SendBattery_Init(int type, int unit, int duration, int day, int month, int year);
// 0xB4: "ServiceDate:ModelType:CartID:MaitCycle:type:Duration:".
int SendConfigString();
// 0xB3 block 0: takes the configuration string back into the settings.
int ReadConfigString();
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

