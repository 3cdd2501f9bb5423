#pragma once

// The controller reports a battery type other than the stored one: take the
// state of health from the controller from now on, and when the controller
// answers, switch the cycle to amp-hours with the type's defaults. The
// settings file is not changed.
void GetContollerConfig(int type);

// BattText becomes the catalogue name of battery type `type`.
void SetBattTextOf(int type);
