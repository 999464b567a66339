#pragma once
// The endpoint identifiers the package's installation writes on QHDA64's render endpoints, the numbers the
// control panel's sample players look for: 16 on the speaker output (RearLineOutWave), 80 on the headphone
// output (FrontPanelHeadphoneWave), 32 on the digital output (DigitalOutputWave) where the codec has one.
namespace sim {

class Machine;

// Writes the identifier property of every render endpoint of those wave filters; others are left alone.
// Returns how many endpoints got one.
int SeedEndpointIdentifiers(Machine& machine);

}  // namespace sim
