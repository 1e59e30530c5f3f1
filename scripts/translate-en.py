#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Fills translations/ovladani_en.ts with the English texts below, by context and Czech source.
Run after lupdate has added a text: a text it lists that has no English here stays unfinished,
and scripts/check-translations fails on it."""

import sys
import xml.etree.ElementTree as ET

ENGLISH = {
    "AlarmNotices": {
        "Regulátor %1× po sobě neodpověděl.": "The controller did not answer %1 times in a row.",
        "Teplota betonu %1, nejméně %2.": "Concrete temperature %1, at least %2.",
        "Teplota betonu %1, nejvýše %2.": "Concrete temperature %1, at most %2.",
        "Teplota betonu %1, za hodinu smí klesnout nejvýše o %2.":
            "Concrete temperature %1, may fall by at most %2 in an hour.",
        "Proud výstupním vedením %1 A, teplota betonu %2.":
            "Output line current %1 A, concrete temperature %2.",
        "Teplota betonu %1.": "Concrete temperature %1.",
        "S dostupným příkonem nelze udržet beton nad %1.":
            "The concrete cannot be kept above %1 within the supply.",
        "%1: pominulo – %2": "%1: over – %2",
        "%1 od %2": "%1 since %2",
        "Alarm: ": "Alarm: ",
        " Vytápění je zakázáno.": " Heating is not allowed.",
    },
    "BrokerLink": {
        "odmítnuto: %1": "refused: %1",
        "připojeno k %1": "connected to %1",
        "certifikát brokera %1 nelze ověřit": "the certificate of broker %1 cannot be verified",
        "nelze se připojit k %1": "cannot connect to %1",
        "spojení ztraceno, připojuji znovu": "connection lost, connecting again",
    },
    "CuringChartWindow": {
        "Převzít návrh do nastavení": "Put the proposal in the settings",
        "Návrh lze převzít, až bude načten stav regulátoru (Načíst data).":
            "The proposal can be taken once the controller's status has been read (Read data).",
        "Průběh teplot": "Temperature course",
        "Celý záznam": "Whole record",
        "Posledních 24 h": "Last 24 h",
        "Posledních 7 dní": "Last 7 days",
        "Zrušit přiblížení": "Reset zoom",
        "Zobrazit:": "Show:",
        "Odhad pevnosti: %1": "Strength estimate: %1",
        " MPa (mimo kalibraci)": " MPa (beyond the calibration)",
        "cílová %1 MPa: %2": "target %1 MPa: %2",
        "k odbednění %1 MPa: %2": "stripping %1 MPa: %2",
        "Broker MQTT: ": "MQTT broker: ",
        "Plán vytápění: zatím žádný, platí nynější nastavení":
            "Heating plan: none yet, the present settings hold",
        "Plán vytápění: nyní %1 °C, vytápění %2; %3 MPa do %4: ":
            "Heating plan: now %1 °C, heating %2; %3 MPa by %4: ",
        "povoleno": "allowed",
        "povoleno na výkon %1 %": "allowed at %1 % power",
        "zakázáno": "not allowed",
        "očekává se %1": "expected %1",
        "nestihne se, očekává se %1": "too late, expected %1",
        "nestihne se": "too late",
        "; spotřeba %1 kWh (při nastavení před plánem %2 kWh)":
            "; energy %1 kWh (%2 kWh at the settings before the plan)",
    },
    "CuringCurve": {
        # Short in the legend, which cuts what does not fit: the axes say °C and A.
        "Teplota betonu": "Concrete",
        "Okolní teplota": "Ambient air",
        "Proud výstupním vedením": "Output current",
        "Průběh teplot": "Temperature course",
        "čas": "time",
        "Plán": "Plan",
        "Cíl pevnosti": "Strength target",
        "Meze betonu": "Concrete limits",
        "Vzduch (čidlo)": "Air (sensor)",
    },
    "CzechText": {
        "nezadáno": "not set",
        "dosaženo %1": "reached %1",
        "očekává se %1": "expected %1",
        "nedosaženo, nelze odhadnout": "not reached, cannot be estimated",
    },
    "Notices": {
        "Není připojené zařízení!": "No device connected!",
        "Zařízení neodpovídá.": "The device does not answer.",
    },
    "RecordTrouble": {
        "Záznam %1 byl smazán, nahrazen nebo zkrácen; další řádky jdou do nového souboru "
        "téhož jména.": "The record %1 was deleted, replaced or cut short; further lines go "
                       "into a new file of the same name.",
        "Záznam nelze zapsat: %1 (%2)": "The record cannot be written: %1 (%2)",
    },
    "StrengthChart": {
        "Odhad pevnosti betonu": "Concrete strength estimate",
        "hodin od začátku záznamu": "hours since the record's start",
        "odhad pevnosti": "strength estimate",
        "očekávané dosažení": "expected",
        "cílová pevnost": "target strength",
        "k odbednění": "stripping",
    },
    "TForm1": {
        "Ovládání": "Control",
        "Zakladni obrazovka": "Main screen",
        "Aktuálni hodnoty": "Current values",
        "Vytápění vypnuto": "Heating off",
        "Teplota betonu": "Concrete temperature",
        "Okolní teplota": "Ambient temperature",
        "Proud výstupním vedením": "Output line current",
        "Komunikace se zařízením": "Communication with the device",
        "Načíst data": "Read data",
        "Odeslat data": "Send data",
        "Nastaveni zarizeni": "Device settings",
        "Intenzita podsvětlení": "Backlight intensity",
        "Vypnute": "Off",
        "Vnejsi diody": "Outer LEDs",
        "Vnitrni diody": "Inner LEDs",
        "max vykon": "Full power",
        "Nastavení času": "Clock setting",
        "nastav čas": "set clock",
        "Nastaveni vytapeni": "Heating settings",
        "Výkon": "Power",
        "Tepolota betonu": "Concrete set point",
        "Povolení vytápění": "Heating allowed",
        "Zapnuto": "On",
        "Vypnoto": "Off",
        "Teplota pod kterou nevytapet": "No heating below",
        "Hystereze vytapeni": "Heating hysteresis",
        "export": "export",
        "Smyčka 1": "Polling",
        "Zapnout": "Start",
        "Vypnout": "Stop",
    },
    "Values": {
        "Teplota betonu ": "Concrete temperature ",
        "Proud výstupním vedením ": "Output line current ",
        "Okolní teplota ": "Ambient temperature ",
        "Vytápěni zapnuto": "Heating on",
        "Vytápěni vypnuto": "Heating off",
    },
}


def main(path):
    tree = ET.parse(path)
    missing = []
    for context in tree.getroot().findall("context"):
        name = context.find("name").text
        for message in context.findall("message"):
            source = message.find("source").text
            translation = message.find("translation")
            english = ENGLISH.get(name, {}).get(source)
            if english is None:
                missing.append(f"{name}: {source}")
                continue
            translation.text = english
            translation.attrib.pop("type", None)
    tree.write(path, encoding="utf-8", xml_declaration=True)
    with open(path, encoding="utf-8") as written:
        text = written.read()
    # lupdate's own form, so that its next run changes nothing it need not.
    text = text.replace("<?xml version='1.0' encoding='utf-8'?>",
                        '<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE TS>', 1)
    with open(path, "w", encoding="utf-8") as written:
        written.write(text if text.endswith("\n") else text + "\n")
    for text in missing:
        print(f"no English for {text}", file=sys.stderr)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "translations/ovladani_en.ts"))
