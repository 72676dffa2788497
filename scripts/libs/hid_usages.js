// Usage names of HID power devices: the Power Device page (0x84), the
// Battery System page (0x85) and the vendor page 0xFFFF. These names make
// the dotted paths that drivers publish as status objects, so a name here
// is part of every stored status row: never rename one.
//
// HIDUsages.name(page, usage) gives the name, or "(0xPPPP/0xUU)" for a
// usage without one (and for "Undefined").

var HIDUsages = (function () {
    var kPowerDevice = {
        0x00: 'Undefined', 0x01: 'iName', 0x02: 'PresentStatus', 0x03: 'ChangedStatus', 0x04: 'UPS',
        0x05: 'PowerSupply', 0x10: 'BatterySystem', 0x11: 'BatterySystemID', 0x12: 'Battery', 0x13: 'BatteryID',
        0x14: 'Charger', 0x15: 'ChargerID', 0x16: 'PowerConverter', 0x17: 'PowerConverterID',
        0x18: 'OutletSystem', 0x19: 'OutletSystemID', 0x1A: 'Input', 0x1B: 'InputID', 0x1C: 'Output',
        0x1D: 'OutputID', 0x1E: 'Flow', 0x1F: 'FlowID', 0x20: 'Outlet', 0x21: 'OutletID', 0x22: 'Gang',
        0x23: 'GangID', 0x24: 'PowerSummary', 0x25: 'PowerSummaryID',
        0x30: 'Voltage', 0x31: 'Current', 0x32: 'Frequency', 0x33: 'ApparentPower', 0x34: 'ActivePower',
        0x35: 'PercentLoad', 0x36: 'Temperature', 0x37: 'Humidity', 0x38: 'BadCount',
        0x40: 'ConfigVoltage', 0x41: 'ConfigCurrent', 0x42: 'ConfigFrequency', 0x43: 'ConfigApparentPower',
        0x44: 'ConfigActivePower', 0x45: 'ConfigPercentLoad', 0x46: 'ConfigTemperature', 0x47: 'ConfigHumidity',
        0x50: 'SwitchOnControl', 0x51: 'SwitchOffControl', 0x52: 'ToggleControl', 0x53: 'LowVoltageTransfer',
        0x54: 'HighVoltageTransfer', 0x55: 'DelayBeforeReboot', 0x56: 'DelayBeforeStartup',
        0x57: 'DelayBeforeShutdown', 0x58: 'Test', 0x59: 'ModuleReset', 0x5A: 'AudibleAlarmControl',
        0x60: 'Present', 0x61: 'Good', 0x62: 'InternalFailure', 0x63: 'VoltageOutOfRange',
        0x64: 'FrequencyOutOfRange', 0x65: 'Overload', 0x66: 'OverCharged', 0x67: 'OverTemperature',
        0x68: 'ShutdownRequested', 0x69: 'ShutdownImminent', 0x6B: 'SwitchOnOff', 0x6C: 'Switchable',
        0x6D: 'Used', 0x6E: 'Boost', 0x6F: 'Buck', 0x70: 'Initialized', 0x71: 'Tested', 0x72: 'AwaitingPower',
        0x73: 'CommunicationLost',
        0xFD: 'iManufacturer', 0xFE: 'iProduct', 0xFF: 'iSerialNumber'
    };

    var kBatterySystem = {
        0x00: 'Undefined', 0x01: 'SMBBatteryMode', 0x02: 'SMBBatteryStatus', 0x03: 'SMBAlarmWarning',
        0x04: 'SMBChargerMode', 0x05: 'SMBChargerStatus', 0x06: 'SMBChargerSpecInfo', 0x07: 'SMBSelectorState',
        0x08: 'SMBSelectorPresets', 0x09: 'SMBSelectorInfo', 0x10: 'OptionalMfgFunction1',
        0x11: 'OptionalMfgFunction2', 0x12: 'OptionalMfgFunction3', 0x13: 'OptionalMfgFunction4',
        0x14: 'OptionalMfgFunction5', 0x15: 'ConnectionToSMBus', 0x16: 'OutputConnection',
        0x17: 'ChargerConnection', 0x18: 'BatteryInsertion', 0x19: 'Usenext', 0x1A: 'OKToUse',
        0x1B: 'BatterySupported', 0x1C: 'SelectorRevision', 0x1D: 'ChargingIndicator',
        0x28: 'ManufacturerAccess', 0x29: 'RemainingCapacityLimit', 0x2A: 'RemainingTimeLimit', 0x2B: 'AtRate',
        0x2C: 'CapacityMode', 0x2D: 'BroadcastToCharger', 0x2E: 'PrimaryBattery', 0x2F: 'ChargeController',
        0x40: 'TerminateCharge', 0x41: 'TerminateDischarge', 0x42: 'BelowRemainingCapacityLimit',
        0x43: 'RemainingTimeLimitExpired', 0x44: 'Charging', 0x45: 'Discharging', 0x46: 'FullyCharged',
        0x47: 'FullyDischarged', 0x48: 'ConditioningFlag', 0x49: 'AtRateOK', 0x4A: 'SMBErrorCode',
        0x4B: 'NeedReplacement',
        0x60: 'AtRateTimeToFull', 0x61: 'AtRateTimeToEmpty', 0x62: 'AverageCurrent', 0x63: 'MaxError',
        0x64: 'RelativeStateOfCharge', 0x65: 'AbsoluteStateOfCharge', 0x66: 'RemainingCapacity',
        0x67: 'FullChargeCapacity', 0x68: 'RunTimeToEmpty', 0x69: 'AverageTimeToEmpty',
        0x6A: 'AverageTimeToFull', 0x6B: 'CycleCount',
        0x80: 'BattPackModelLevel', 0x81: 'InternalChargeController', 0x82: 'PrimaryBatterySupport',
        0x83: 'DesignCapacity', 0x84: 'SpecificationInfo', 0x85: 'ManufacturerDate', 0x86: 'SerialNumber',
        0x87: 'iManufacturerName', 0x88: 'iDeviceName', 0x89: 'iDeviceChemistry', 0x8A: 'ManufacturerData',
        0x8B: 'Rechargeable', 0x8C: 'WarningCapacityLimit', 0x8D: 'CapacityGranularity1',
        0x8E: 'CapacityGranularity2', 0x8F: 'iOEMInformation',
        0xC0: 'InhibitCharge', 0xC1: 'EnablePolling', 0xC2: 'ResetToZero',
        0xD0: 'ACPresent', 0xD1: 'BatteryPresent', 0xD2: 'PowerFail', 0xD3: 'AlarmInhibited',
        0xD4: 'ThermistorUnderRange', 0xD5: 'ThermistorHot', 0xD6: 'ThermistorCold',
        0xD7: 'ThermistorOverRange', 0xD8: 'VoltageOutOfRange', 0xD9: 'CurrentOutOfRange',
        0xDA: 'CurrentNotRegulated', 0xDB: 'VoltageNotRegulated', 0xDC: 'MasterMode',
        0xF0: 'ChargerSelectorSupport', 0xF1: 'ChargerSpec', 0xF2: 'Level2', 0xF3: 'Level3'
    };

    var kVendor = {
        0x00: 'Undefined', 0x01: 'STS', 0x02: 'Environment', 0x03: 'Statistic', 0x04: 'StatisticSystem',
        0x10: 'Phase', 0x11: 'PhaseID', 0x12: 'Chopper', 0x13: 'ChopperID', 0x14: 'Inverter',
        0x15: 'InverterID', 0x16: 'Rectifier', 0x17: 'RectifierID', 0x18: 'LCMSystem', 0x19: 'LCMSystemID',
        0x1A: 'LCMAlarm', 0x1B: 'LCMAlarmID', 0x1C: 'HistorySystem', 0x1D: 'HistorySystemID', 0x1E: 'Event',
        0x1F: 'EventID', 0x20: 'CircuitBreaker', 0x21: 'TransferForbidden', 0x22: 'Alarm', 0x23: 'Dephasing',
        0x24: 'BypassBreaker', 0x25: 'PowerModule', 0x26: 'PowerRate', 0x27: 'PowerSource',
        0x28: 'CurrentPowerSource', 0x29: 'RedundancyLevel', 0x2A: 'RedundancyLost',
        0x2B: 'AvailablePowerSource', 0x2C: 'ProtectionLost', 0x2D: 'ConfigurationFailure',
        0x2E: 'CompatibilityFailure',
        0x40: 'Type', 0x41: 'ConverterType', 0x42: 'FrequencyConverterMode', 0x43: 'AutomaticRestart',
        0x44: 'ForcedReboot', 0x45: 'TestPeriod', 0x46: 'EnergySaving', 0x47: 'StartOnBattery',
        0x48: 'Schedule', 0x49: 'DeepDischargeProtection', 0x4A: 'ShortCircuit', 0x4B: 'ExtendedVoltageMode',
        0x4C: 'SensitivityMode', 0x4D: 'RemainingCapacityLimitSetting', 0x4E: 'ExtendedFrequencyMode',
        0x4F: 'FrequencyConverterModeSetting', 0x50: 'LowVoltageBoostTransfer', 0x51: 'HighVoltageBoostTransfer',
        0x52: 'LowVoltageBuckTransfer', 0x53: 'HighVoltageBuckTransfer', 0x54: 'OverloadTransferEnable',
        0x55: 'OutOfToleranceTransferEnable', 0x56: 'ForcedTransferEnable', 0x57: 'LowVoltageBypassTransfer',
        0x58: 'HighVoltageBypassTransfer', 0x59: 'FrequencyRangeBypassTransfer', 0x5A: 'LowVoltageEcoTransfer',
        0x5B: 'HighVoltageEcoTransfer', 0x5C: 'FrequencyRangeEcoTransfer', 0x5D: 'ShutdownTimer',
        0x5E: 'StartupTimer', 0x5F: 'RestartLevel', 0x60: 'PhaseOutOfRange', 0x61: 'CurrentLimitation',
        0x62: 'ThermalOverload', 0x63: 'SynchroSource', 0x64: 'FuseFault', 0x65: 'ExternalProtectedTransfert',
        0x66: 'ExternalForcedTransfert', 0x67: 'Compensation', 0x68: 'EmergencyStop', 0x69: 'PowerFactor',
        0x6A: 'PeakFactor', 0x6B: 'ChargerType', 0x6C: 'HighPositiveDCBusVoltage',
        0x6D: 'LowPositiveDCBusVoltage', 0x6E: 'HighNegativeDCBusVoltage', 0x6F: 'LowNegativeDCBusVoltage',
        0x70: 'FrequencyRangeTransfer', 0x71: 'WiringFaultDetection', 0x72: 'ControlStandby',
        0x73: 'ShortCircuitTolerance', 0x74: 'VoltageTooHigh', 0x75: 'VoltageTooLow', 0x76: 'DCBusUnbalanced',
        0x77: 'FanFailure', 0x78: 'WiringFault', 0x79: 'Floating', 0x7A: 'OverCurrent',
        0x7B: 'RemainingActivePower', 0x7C: 'Energy', 0x7D: 'Threshold', 0x7E: 'OverThreshold',
        0x80: 'Sensor', 0x81: 'LowHumidity', 0x82: 'HighHumidity', 0x83: 'LowTemperature',
        0x84: 'HighTemperature', 0x85: 'ECOControl', 0x86: 'Efficiency', 0x87: 'DORNEnable',
        0x88: 'NegativeCurrent', 0x89: 'AutomaticStart',
        0x90: 'Count', 0x91: 'Timer', 0x92: 'Interval', 0x93: 'TimerExpired', 0x94: 'Mode', 0x95: 'Country',
        0x96: 'State', 0x97: 'Time', 0x98: 'Code', 0x99: 'DataValid', 0x9A: 'ToggleTimer',
        0x9B: 'BypassTransferDelay', 0x9C: 'HysteresysVoltageTransfer', 0x9D: 'SlewRate',
        0xA0: 'PDU', 0xA1: 'Breaker', 0xA2: 'BreakerID', 0xA3: 'OverVoltage', 0xA4: 'undefined',
        0xA5: 'OverEnergy', 0xA6: 'OverHumidity', 0xA7: 'ConfigurationReset', 0xA8: 'Level', 0xA9: 'PDUType',
        0xAA: 'ReactivePower', 0xAB: 'Pole', 0xAC: 'PoleID', 0xAD: 'Reset', 0xAE: 'WatchdogReset',
        0xE0: 'COPIBridge',
        0xF0: 'iModel', 0xF1: 'iVersion', 0xF2: 'iTechnicalLevel', 0xF3: 'iPartNumber', 0xF4: 'iReferenceNumber',
        0xF5: 'iGang'
    };

    var kPages = { 0x84: kPowerDevice, 0x85: kBatterySystem, 0xFFFF: kVendor };

    function hexDigits(n, size) {
        var text = Number(n).toString(16).toUpperCase();
        while (text.length < size) text = '0' + text;
        return text;
    }

    return {
        pages: kPages,

        name: function (page, usage) {
            var table = hasOwn(kPages, page) ? kPages[page] : null;
            var name = table && hasOwn(table, usage) ? table[usage] : null;
            if (!name || name == 'Undefined') return S('(0x{0}/0x{1})', hexDigits(page, 4), hexDigits(usage, 2));
            return name;
        },

        // The code of a name on a page, for building descriptors; -1 when unknown.
        code: function (page, name) {
            var table = hasOwn(kPages, page) ? kPages[page] : {};
            for (var usage in table) if (hasOwn(table, usage) && table[usage] === name) return Number(usage);
            return -1;
        }
    };
})();
