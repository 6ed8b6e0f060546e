/*
 * Holds the wording of the help as data and hands it out as finished strings. A topic's number
 * ties the parts together: buildHelpText() stores each text at the index HelpTopic gives it, and
 * helpMenuEntries() pairs the same number with a label and a title, so a row's topic is an index
 * into helptext(). Both tables are built on first use and kept until the program ends, while the
 * version and about texts are made anew at each call.
 */
#include "helptopics.h"

#include "version.h"

namespace {

// An empty first line (except where leadingLineFeed is false), the heading,
// an empty line, one line per paragraph with a line holding one blank between
// paragraphs, and two line feeds at the end.
QString topic(bool leadingLineFeed, const char *heading, std::initializer_list<const char *> paragraphs)
{
    QStringList lines;
    for (const char *paragraph : paragraphs)
        lines.append(QString::fromUtf8(paragraph));
    // The separator stands only between paragraphs, so a topic with one paragraph has none.
    // Heading "Current:" with paragraphs a and b gives "\nCurrent:\n\na\n \nb\n\n".
    return QString(leadingLineFeed ? "\n" : "") + QString::fromUtf8(heading) + "\n\n" + lines.join("\n \n")
           + "\n\n";
}

// One long function on purpose: the help texts are data, a table of topics in
// the order of their numbers, read best in one piece.
QStringList buildHelpText()
{
    // Ten empty strings first, so that each topic can be assigned by its number whatever the order
    // of the statements below. A new topic needs a larger size here, and an index left unassigned
    // would show as an empty text.
    QStringList texts(10);
    // Neighbouring literals join into one paragraph and a comma starts the next. A comma dropped
    // between paragraphs would still compile and run them together, and the blank at the end of a
    // literal keeps the words on either side of the break apart.
    texts[H1_AutoConnect] = topic(true, "Autoconnect:", {
        "Autoconnect finds a plugged-in evaluation kit by itself, recognising it by the hardware ID of its "
        "USB bridge, and connects to it. If another process already holds the kit's virtual COM port (VCP), "
        "connecting fails with an error message. In that case close any software that may have the port open, "
        "for example LabView from NI, and press Autoconnect again."});
    texts[H2_VBias] = topic(true, "VBias:", {
        "VBias, the bias voltage, is the voltage across the SiPM. For a gain above 1 it must be higher than the "
        "SiPM's breakdown voltage; the excess is called the overvoltage. The overvoltage sets the gain directly "
        "(the charge released per detected photon is the cell capacitance times the overvoltage) and raises the "
        "photon detection efficiency (PDE). It also raises the dark count rate (DCR), the dark noise of "
        "single-photon pulses that occur without an absorbed photon. Cooling the chip lowers the DCR, which is "
        "what the TEC in the TO8 can is for.",
        "The recommended overvoltage for VARNO SiPMs is 2.5\u00A0V to 5.0\u00A0V.",
        "The VBias last set in this program is also the target VBias of 'Auto' mode."});
    texts[H3_Supply] = topic(true, "VBias Supply and Amp Supply:", {
        "The VBias regulator and the amplifier supply are switched on and off independently of each other.",
        "With its supply switched off, VBias still stands at about 5\u00A0V. This comes from the topology of the "
        "DC/DC converter.",
        "VAmp+ is meant to be 5\u00A0V. On USB power it may be somewhat lower; this does no harm, VARNO amplifiers "
        "still work."});
    texts[H4_DarkMode] = topic(true, "DarkMode:", {
        "In a dark box, light from the status LEDs can be reflected into the SiPM and raise its DCR. DarkMode "
        "switches every LED of the device off.",
        "In 'Auto' mode DarkMode is always on. The earlier DarkMode state returns when 'Auto' mode is ended or "
        "the device restarts."});
    texts[H5_Temperature] = topic(true, "Temperature:", {
        "The temperature is measured with an NTC on the SiPM side of the TEC. Because of the NTC's "
        "characteristic the reading is quite accurate at low temperatures and less accurate near room "
        "temperature. The relative temperature stability is not affected by this."});
    texts[H6_TempOK] = topic(true, "Temp. OK?:", {
        "The indication says whether the measured temperature has stayed within \u00B10.5\u00A0\u00B0C of the set "
        "temperature for at least 5 consecutive seconds. As soon as the temperature leaves that band, the "
        "indication turns to No at once.",
        "The device also has a blue \"Temp OK\" LED that lights together with the indication, and a Micro-MaTch "
        "connector from TE Connectivity: its two leftmost pins are GND, its rightmost pin is tied to the "
        "on-board 3.3\u00A0V rail through a 100\u00A0k\u03A9 resistor, and the remaining pin is an open-collector output "
        "(VCE at most 50\u00A0V). The output is pulled to GND while the temperature is not in range and goes "
        "high-impedance when it is. Simple hardware at many logic levels (3.3\u00A0V, 5\u00A0V and others) can watch it, "
        "and the outputs of several devices can be wired in parallel."});
    // The one topic without the leading line feed, so its text starts with the heading itself. The
    // current limit is given twice, as 675 mA and as 75 % of 900 mA (0.75 x 900 = 675); a change
    // to one figure has to carry to the others.
    texts[H7_PowerSupply] = topic(false, "Power Supply:", {
        "The kit is powered either over USB or through the wire-to-board terminal block (3 to 12\u00A0VDC). It works "
        "on USB power alone (5\u00A0V, 500\u00A0mA nominal), but the TEC current is then limited to 675\u00A0mA, that is 75\u00A0% "
        "of the maximum allowed 900\u00A0mA. With both sources connected and live, the kit always draws its power "
        "from the terminal block; this is called full power mode.",
        "Even on USB power alone the SiPM can be cooled to -40\u00A0\u00B0C at an ambient temperature of about "
        "25\u00A0\u00B0C. With full power it cools a little faster. The lowest reachable temperatures of the two "
        "modes differ little, by about 3 to 5\u00A0\u00B0C from experience."});
    texts[H8_Current] = topic(true, "Current:", {
        "The value shown is the TEC current. It can be larger than the total current the device draws, because "
        "of the switching regulators and the TEC's maximum voltage of 2.4\u00A0V. The value is for information only.",
        "A positive current cools the SiPM, a negative one heats it. For safety the negative current is limited "
        "to -90\u00A0mA."});
    texts[H9_Firmware] = topic(true, "Firmware Version:", {
        "The two values shown are hash values, mainly for internal use and tracking. When a problem comes up, a "
        "VARNO employee may ask for them. The first 8-digit value identifies the NIVOR-PWR firmware, the second "
        "the NIVOR-CTL firmware."});
    // H2_VBias and H4_DarkMode describe this mode too, the one its target voltage and the other
    // its DarkMode, so a change here has to agree with them. The LED's 2 seconds and 2 more add up
    // to the 4 seconds the button is held.
    texts[H10_AutoMode] = topic(true, "'Auto'-Mode:", {
        "'Auto'-mode is a function of the device firmware. Holding the device's \"Auto Ramp\" button for "
        "4\u00A0seconds starts it: the yellow LED comes on after 2\u00A0seconds and goes off after 2 more. A 10-second "
        "countdown follows, during which DarkMode and the amplifier and bias supplies are off. When it ends, all "
        "of them are switched on and VBias ramps up quickly to the VBias set last. This serves headless use "
        "without a USB connection, for instance in a dark box: connect power, set up the experiment inside, start "
        "'Auto'-mode and close the box. The biased SiPM is then never exposed to daylight, which drives a high "
        "current through it and may degrade it over time.",
        "Pressing the button again, or switching the supply power off and on, ends 'Auto'-mode; either way the "
        "earlier state resumes."});
    return texts;
}

} // namespace

const QStringList &helptext()
{
    // Built once, at the first call; later calls return the same list, so the reference stays
    // valid while the program runs.
    static const QStringList texts = buildHelpText();
    return texts;
}

const std::array<HelpMenuEntry, 10> &helpMenuEntries()
{
    // The outer braces are std::array's, the inner ones those of the array it holds. The size 10
    // is written here and in the header: an eleventh row would not compile, but a missing one
    // would leave an entry with null label and title and topic 0, which is H1_AutoConnect.
    static const std::array<HelpMenuEntry, 10> entries = {{
        {"AutoConnect", "Help about AutoConnect", H1_AutoConnect},
        {"VBias", "Help about VBias", H2_VBias},
        {"Bias & Amp Supply", "Help about Bias & Amp Supply", H3_Supply},
        {"DarkMode", "Help about DarkMode", H4_DarkMode},
        {"Temperature", "Help about Temperature", H5_Temperature},
        {"Temperature OK indication", "Help about TempOK", H6_TempOK},
        {"EVKit Power Supply", "Help about EVKit Power Supply", H7_PowerSupply},
        {"Current", "Help about TEC Current", H8_Current},
        {"Firmware", "Help about Firmware", H9_Firmware},
        {"'Auto'-Mode/Auto Ramp", "Help about 'Auto'-Mode", H10_AutoMode},
    }};
    return entries;
}

QString versionText()
{
    // VER_MICRO is appended without a dot before it: major 1 and minor 2 give "1.2" followed
    // directly by VER_MICRO, so a separator would have to be part of it.
    return QString::number(VER_MAJOR) + "." + QString::number(VER_MINOR) + VER_MICRO;
}

QString aboutText()
{
    // join() puts a line feed between items only, so the empty first item makes the text start
    // with a line feed and the other empty ones become blank lines. Unlike a help topic, the text
    // ends without a line feed, right after the version.
    return QStringList{
        "",
        "Assistant program for the VARNO TO8 SiPM Evaluation Kit",
        "",
        "\u00A9 2020 VARNO. All rights reserved.",
        "",
        "If you are experiencing any problems or have any questions, please contact support@varno.example",
        "",
        "Version: " + versionText(),
    }.join("\n");
}
