#pragma once
// The controller's maintenance record as the monitor reads it: how much of the
// battery's maintenance cycle is used (the cart report, the data logger and
// the maintenance screen show it) and the install date it carries.

#include <string>

#include "link/configuration.hpp"

// Reads the maintenance record into PerLifeUsed (0 to 100) and CycleText;
// both keep their values when the read fails. Holds the link meanwhile.
void GetPrecentUsed();

// Percent of the maintenance cycle the record shows used, not limited to 100;
// 0 when Duration is 0, negative or not a number.
double CycleUsedPercent(const SetupInfo& record);

// The record's install date as "M/D/YYYY".
std::string InstallDateText(const SetupInfo& record);

