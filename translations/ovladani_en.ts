<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>AlarmNotices</name>
    <message>
        <location filename="../src/pour/alarm_notices.cpp" line="21" />
        <source>S dostupným příkonem nelze udržet beton nad %1.</source>
        <translation>The concrete cannot be kept above %1 within the supply.</translation>
    </message>
    <message>
        <location filename="../src/pour/alarm_notices.cpp" line="25" />
        <source>Regulátor %1× po sobě neodpověděl.</source>
        <translation>The controller did not answer %1 times in a row.</translation>
    </message>
    <message>
        <location filename="../src/pour/alarm_notices.cpp" line="30" />
        <source>Teplota betonu %1, nejméně %2.</source>
        <translation>Concrete temperature %1, at least %2.</translation>
    </message>
    <message>
        <location filename="../src/pour/alarm_notices.cpp" line="33" />
        <source>Teplota betonu %1, nejvýše %2.</source>
        <translation>Concrete temperature %1, at most %2.</translation>
    </message>
    <message>
        <location filename="../src/pour/alarm_notices.cpp" line="36" />
        <source>Teplota betonu %1, za hodinu smí klesnout nejvýše o %2.</source>
        <translation>Concrete temperature %1, may fall by at most %2 in an hour.</translation>
    </message>
    <message>
        <location filename="../src/pour/alarm_notices.cpp" line="40" />
        <source>Proud výstupním vedením %1 A, teplota betonu %2.</source>
        <translation>Output line current %1 A, concrete temperature %2.</translation>
    </message>
    <message>
        <location filename="../src/pour/alarm_notices.cpp" line="47" />
        <source>Teplota betonu %1.</source>
        <translation>Concrete temperature %1.</translation>
    </message>
    <message>
        <location filename="../src/pour/alarm_notices.cpp" line="58" />
        <source> Vytápění je zakázáno.</source>
        <translation> Heating is not allowed.</translation>
    </message>
    <message>
        <location filename="../src/pour/alarm_notices.cpp" line="63" />
        <source>%1: pominulo – %2</source>
        <translation>%1: over – %2</translation>
    </message>
    <message>
        <location filename="../src/pour/alarm_notices.cpp" line="70" />
        <source>%1 od %2</source>
        <translation>%1 since %2</translation>
    </message>
    <message>
        <location filename="../src/pour/alarm_notices.cpp" line="73" />
        <source>Alarm: </source>
        <translation>Alarm: </translation>
    </message>
</context>
<context>
    <name>BrokerLink</name>
    <message>
        <location filename="../src/programs/window_program.cpp" line="37" />
        <source>připojeno k %1</source>
        <translation>connected to %1</translation>
    </message>
    <message>
        <location filename="../src/programs/window_program.cpp" line="39" />
        <source>spojení ztraceno, připojuji znovu</source>
        <translation>connection lost, connecting again</translation>
    </message>
    <message>
        <location filename="../src/programs/window_program.cpp" line="41" />
        <source>odmítnuto: %1</source>
        <translation>refused: %1</translation>
    </message>
    <message>
        <location filename="../src/programs/window_program.cpp" line="43" />
        <source>certifikát brokera %1 nelze ověřit</source>
        <translation>the certificate of broker %1 cannot be verified</translation>
    </message>
    <message>
        <location filename="../src/programs/window_program.cpp" line="46" />
        <source>nelze se připojit k %1</source>
        <translation>cannot connect to %1</translation>
    </message>
</context>
<context>
    <name>CuringChartWindow</name>
    <message>
        <location filename="../src/window/curing_chart.cpp" line="35" />
        <source>Převzít návrh do nastavení</source>
        <translation>Put the proposal in the settings</translation>
    </message>
    <message>
        <location filename="../src/window/curing_chart.cpp" line="38" />
        <source>Průběh teplot</source>
        <translation>Temperature course</translation>
    </message>
    <message>
        <location filename="../src/window/curing_chart.cpp" line="40" />
        <source>Celý záznam</source>
        <translation>Whole record</translation>
    </message>
    <message>
        <location filename="../src/window/curing_chart.cpp" line="40" />
        <source>Posledních 24 h</source>
        <translation>Last 24 h</translation>
    </message>
    <message>
        <location filename="../src/window/curing_chart.cpp" line="40" />
        <source>Posledních 7 dní</source>
        <translation>Last 7 days</translation>
    </message>
    <message>
        <location filename="../src/window/curing_chart.cpp" line="41" />
        <source>Zrušit přiblížení</source>
        <translation>Reset zoom</translation>
    </message>
    <message>
        <location filename="../src/window/curing_chart.cpp" line="44" />
        <source>Zobrazit:</source>
        <translation>Show:</translation>
    </message>
    <message>
        <location filename="../src/window/curing_chart.cpp" line="101" />
        <source>Odhad pevnosti: %1</source>
        <translation>Strength estimate: %1</translation>
    </message>
    <message>
        <location filename="../src/window/curing_chart.cpp" line="104" />
        <source> MPa (mimo kalibraci)</source>
        <translation> MPa (beyond the calibration)</translation>
    </message>
    <message>
        <location filename="../src/window/curing_chart.cpp" line="108" />
        <source>cílová %1 MPa: %2</source>
        <translation>target %1 MPa: %2</translation>
    </message>
    <message>
        <location filename="../src/window/curing_chart.cpp" line="111" />
        <source>k odbednění %1 MPa: %2</source>
        <translation>stripping %1 MPa: %2</translation>
    </message>
    <message>
        <location filename="../src/window/curing_chart.cpp" line="122" />
        <source>Broker MQTT: </source>
        <translation>MQTT broker: </translation>
    </message>
    <message>
        <location filename="../src/window/curing_chart.cpp" line="130" />
        <source>Plán vytápění: zatím žádný, platí nynější nastavení</source>
        <translation>Heating plan: none yet, the present settings hold</translation>
    </message>
    <message>
        <location filename="../src/window/curing_chart.cpp" line="137" />
        <source>povoleno na výkon %1 %</source>
        <translation>allowed at %1 % power</translation>
    </message>
    <message>
        <location filename="../src/window/curing_chart.cpp" line="141" />
        <source>Plán vytápění: nyní %1 °C, vytápění %2; %3 MPa do %4: </source>
        <translation>Heating plan: now %1 °C, heating %2; %3 MPa by %4: </translation>
    </message>
    <message>
        <location filename="../src/window/curing_chart.cpp" line="153" />
        <source>; spotřeba %1 kWh (při nastavení před plánem %2 kWh)</source>
        <translation>; energy %1 kWh (%2 kWh at the settings before the plan)</translation>
    </message>
    <message>
        <location filename="../src/window/curing_chart.cpp" line="139" />
        <source>povoleno</source>
        <translation>allowed</translation>
    </message>
    <message>
        <location filename="../src/window/curing_chart.cpp" line="135" />
        <source>zakázáno</source>
        <translation>not allowed</translation>
    </message>
    <message>
        <location filename="../src/window/curing_chart.cpp" line="147" />
        <source>očekává se %1</source>
        <translation>expected %1</translation>
    </message>
    <message>
        <location filename="../src/window/curing_chart.cpp" line="148" />
        <source>nestihne se, očekává se %1</source>
        <translation>too late, expected %1</translation>
    </message>
    <message>
        <location filename="../src/window/curing_chart.cpp" line="152" />
        <source>nestihne se</source>
        <translation>too late</translation>
    </message>
    <message>
        <location filename="../src/window/curing_chart.cpp" line="186" />
        <source>Návrh lze převzít, až bude načten stav regulátoru (Načíst data).</source>
        <translation>The proposal can be taken once the controller's status has been read (Read data).</translation>
    </message>
</context>
<context>
    <name>CuringCurve</name>
    <message>
        <location filename="../src/report/curing_curve.cpp" line="16" />
        <source>Teplota betonu</source>
        <translation>Concrete</translation>
    </message>
    <message>
        <location filename="../src/report/curing_curve.cpp" line="18" />
        <source>Okolní teplota</source>
        <translation>Ambient air</translation>
    </message>
    <message>
        <location filename="../src/report/curing_curve.cpp" line="20" />
        <source>Proud výstupním vedením</source>
        <translation>Output current</translation>
    </message>
    <message>
        <location filename="../src/report/curing_curve.cpp" line="66" />
        <source>Průběh teplot</source>
        <translation>Temperature course</translation>
    </message>
    <message>
        <location filename="../src/report/curing_curve.cpp" line="69" />
        <source>čas</source>
        <translation>time</translation>
    </message>
    <message>
        <location filename="../src/report/curing_curve.cpp" line="241" />
        <source>Vzduch (čidlo)</source>
        <translation>Air (sensor)</translation>
    </message>
    <message>
        <location filename="../src/report/curing_curve.cpp" line="294" />
        <source>Plán</source>
        <translation>Plan</translation>
    </message>
    <message>
        <location filename="../src/report/curing_curve.cpp" line="311" />
        <source>Cíl pevnosti</source>
        <translation>Strength target</translation>
    </message>
    <message>
        <location filename="../src/report/curing_curve.cpp" line="334" />
        <source>Meze betonu</source>
        <translation>Concrete limits</translation>
    </message>
</context>
<context>
    <name>CzechText</name>
    <message>
        <location filename="../src/report/czech_text.cpp" line="27" />
        <source>nezadáno</source>
        <translation>not set</translation>
    </message>
    <message>
        <location filename="../src/report/czech_text.cpp" line="29" />
        <source>dosaženo %1</source>
        <translation>reached %1</translation>
    </message>
    <message>
        <location filename="../src/report/czech_text.cpp" line="32" />
        <source>očekává se %1</source>
        <translation>expected %1</translation>
    </message>
    <message>
        <location filename="../src/report/czech_text.cpp" line="34" />
        <source>nedosaženo, nelze odhadnout</source>
        <translation>not reached, cannot be estimated</translation>
    </message>
</context>
<context>
    <name>Notices</name>
    <message>
        <location filename="../src/window/window_notices.cpp" line="15" />
        <source>Není připojené zařízení!</source>
        <translation>No device connected!</translation>
    </message>
    <message>
        <location filename="../src/window/window_notices.cpp" line="16" />
        <source>Zařízení neodpovídá.</source>
        <translation>The device does not answer.</translation>
    </message>
</context>
<context>
    <name>RecordTrouble</name>
    <message>
        <location filename="../src/curing/record_writer.cpp" line="62" />
        <source>Záznam %1 byl smazán, nahrazen nebo zkrácen; další řádky jdou do nového souboru téhož jména.</source>
        <translation>The record %1 was deleted, replaced or cut short; further lines go into a new file of the same name.</translation>
    </message>
    <message>
        <location filename="../src/curing/record_writer.cpp" line="70" />
        <source>Záznam nelze zapsat: %1 (%2)</source>
        <translation>The record cannot be written: %1 (%2)</translation>
    </message>
</context>
<context>
    <name>StrengthChart</name>
    <message>
        <location filename="../src/report/strength_chart.cpp" line="28" />
        <source>Odhad pevnosti betonu</source>
        <translation>Concrete strength estimate</translation>
    </message>
    <message>
        <location filename="../src/report/strength_chart.cpp" line="32" />
        <source>hodin od začátku záznamu</source>
        <translation>hours since the record's start</translation>
    </message>
    <message>
        <location filename="../src/report/strength_chart.cpp" line="37" />
        <source>odhad pevnosti</source>
        <translation>strength estimate</translation>
    </message>
    <message>
        <location filename="../src/report/strength_chart.cpp" line="41" />
        <source>očekávané dosažení</source>
        <translation>expected</translation>
    </message>
    <message>
        <location filename="../src/report/strength_chart.cpp" line="87" />
        <source>cílová pevnost</source>
        <translation>target strength</translation>
    </message>
    <message>
        <location filename="../src/report/strength_chart.cpp" line="88" />
        <source>k odbednění</source>
        <translation>stripping</translation>
    </message>
</context>
<context>
    <name>TForm1</name>
    <message>
        <location filename="../src/window/pokus1.ui" line="14" />
        <source>Ovládání</source>
        <translation>Control</translation>
    </message>
    <message>
        <location filename="../src/window/pokus1.ui" line="46" />
        <source>Zakladni obrazovka</source>
        <translation>Main screen</translation>
    </message>
    <message>
        <location filename="../src/window/pokus1.ui" line="76" />
        <source>Aktuálni hodnoty</source>
        <translation>Current values</translation>
    </message>
    <message>
        <location filename="../src/window/pokus1.ui" line="88" />
        <source>Vytápění vypnuto</source>
        <translation>Heating off</translation>
    </message>
    <message>
        <location filename="../src/window/pokus1.ui" line="101" />
        <source>Teplota betonu</source>
        <translation>Concrete temperature</translation>
    </message>
    <message>
        <location filename="../src/window/pokus1.ui" line="114" />
        <source>Okolní teplota</source>
        <translation>Ambient temperature</translation>
    </message>
    <message>
        <location filename="../src/window/pokus1.ui" line="127" />
        <source>Proud výstupním vedením</source>
        <translation>Output line current</translation>
    </message>
    <message>
        <location filename="../src/window/pokus1.ui" line="141" />
        <source>Komunikace se zařízením</source>
        <translation>Communication with the device</translation>
    </message>
    <message>
        <location filename="../src/window/pokus1.ui" line="153" />
        <source>Načíst data</source>
        <translation>Read data</translation>
    </message>
    <message>
        <location filename="../src/window/pokus1.ui" line="166" />
        <source>Odeslat data</source>
        <translation>Send data</translation>
    </message>
    <message>
        <location filename="../src/window/pokus1.ui" line="176" />
        <source>Nastaveni zarizeni</source>
        <translation>Device settings</translation>
    </message>
    <message>
        <location filename="../src/window/pokus1.ui" line="206" />
        <source>Intenzita podsvětlení</source>
        <translation>Backlight intensity</translation>
    </message>
    <message>
        <location filename="../src/window/pokus1.ui" line="218" />
        <source>Vypnute</source>
        <translation>Off</translation>
    </message>
    <message>
        <location filename="../src/window/pokus1.ui" line="234" />
        <source>Vnejsi diody</source>
        <translation>Outer LEDs</translation>
    </message>
    <message>
        <location filename="../src/window/pokus1.ui" line="247" />
        <source>Vnitrni diody</source>
        <translation>Inner LEDs</translation>
    </message>
    <message>
        <location filename="../src/window/pokus1.ui" line="260" />
        <source>max vykon</source>
        <translation>Full power</translation>
    </message>
    <message>
        <location filename="../src/window/pokus1.ui" line="274" />
        <source>Nastavení času</source>
        <translation>Clock setting</translation>
    </message>
    <message>
        <location filename="../src/window/pokus1.ui" line="312" />
        <source>nastav čas</source>
        <translation>set clock</translation>
    </message>
    <message>
        <location filename="../src/window/pokus1.ui" line="322" />
        <source>Nastaveni vytapeni</source>
        <translation>Heating settings</translation>
    </message>
    <message>
        <location filename="../src/window/pokus1.ui" line="352" />
        <source>Výkon</source>
        <translation>Power</translation>
    </message>
    <message>
        <location filename="../src/window/pokus1.ui" line="444" />
        <source>Tepolota betonu</source>
        <translation>Concrete set point</translation>
    </message>
    <message>
        <location filename="../src/window/pokus1.ui" line="536" />
        <source>Povolení vytápění</source>
        <translation>Heating allowed</translation>
    </message>
    <message>
        <location filename="../src/window/pokus1.ui" line="548" />
        <source>Zapnuto</source>
        <translation>On</translation>
    </message>
    <message>
        <location filename="../src/window/pokus1.ui" line="561" />
        <source>Vypnoto</source>
        <translation>Off</translation>
    </message>
    <message>
        <location filename="../src/window/pokus1.ui" line="578" />
        <source>Teplota pod kterou nevytapet</source>
        <translation>No heating below</translation>
    </message>
    <message>
        <location filename="../src/window/pokus1.ui" line="670" />
        <source>Hystereze vytapeni</source>
        <translation>Heating hysteresis</translation>
    </message>
    <message>
        <location filename="../src/window/pokus1.ui" line="758" />
        <source>export</source>
        <translation>export</translation>
    </message>
    <message>
        <location filename="../src/window/pokus1.ui" line="788" />
        <source>Smyčka 1</source>
        <translation>Polling</translation>
    </message>
    <message>
        <location filename="../src/window/pokus1.ui" line="838" />
        <location filename="../src/window/pokus1.cpp" line="24" />
        <source>Zapnout</source>
        <translation>Start</translation>
    </message>
    <message>
        <location filename="../src/window/pokus1.cpp" line="27" />
        <source>Vypnout</source>
        <translation>Stop</translation>
    </message>
</context>
<context>
    <name>Values</name>
    <message>
        <location filename="../src/controller/values.cpp" line="85" />
        <source>Teplota betonu </source>
        <translation>Concrete temperature </translation>
    </message>
    <message>
        <location filename="../src/controller/values.cpp" line="90" />
        <source>Proud výstupním vedením </source>
        <translation>Output line current </translation>
    </message>
    <message>
        <location filename="../src/controller/values.cpp" line="95" />
        <source>Okolní teplota </source>
        <translation>Ambient temperature </translation>
    </message>
    <message>
        <location filename="../src/controller/values.cpp" line="102" />
        <source>Vytápěni zapnuto</source>
        <translation>Heating on</translation>
    </message>
    <message>
        <location filename="../src/controller/values.cpp" line="104" />
        <source>Vytápěni vypnuto</source>
        <translation>Heating off</translation>
    </message>
</context>
</TS>
