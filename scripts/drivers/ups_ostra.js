// Local UPS driver: a UPS of the OSTRA family on a serial line or USB,
// through the protocol layer of scripts/libs/ostra.js. The node is named by
// the UPS's serial number (found by the serial and USB scans).
//
// Publishes the power summary (utility, battery, load, run time, alarms),
// the input, bypass and output measures per phase, the outlets and their
// switch-off countdowns. Orders: the delayed switch-off and restart of the
// whole UPS or of one load segment (command 0x8A, `shutoff`).
// Quirks: the short status block is read every `ostra.fastStatusPeriod` ms
// (one small frame) so a mains cut shows within a second, on top of the
// full alarm read every 30 s and the meters every polling period; some
// UPSs report 60 s of run time while a segment switch-off is pending, which
// is filtered out.

var ups_ostra = {
    id: 'ups_ostra',
    tags: 'DEV,UPS,SDN',

    // -----------------------------------------------------------------------
    // Tables

    // Steps: first run (ms), then every `interval` ms or `polling` polling
    // periods, or every `setting` ms of the main configuration (0: never).
    taskList: [
        { actionName: 'getProductInfo', delay: 1000, interval: 10000 },
        { actionName: 'getAlarms', delay: 2000, interval: 30000 },
        { actionName: 'getMeasures', delay: 4000, polling: 1 },
        { actionName: 'getStatus', delay: 2500, setting: 'ostra.fastStatusPeriod', defaultInterval: 1000 }
    ],

    eventList: [
        { obj: 'System.CommunicationLost', op: 'eq', val: 1, level: 4 },
        { obj: 'System.PresentStatus.CommunicationError', op: 'eq', val: 1, level: 2 },
        { obj: 'Local.RunTimeToShutdown', op: 'lt', val: 0, level: 0 },
        { obj: 'Local.RunTimeToShutdown', op: 'gt', val: 0, level: 2 },
        { obj: 'Local.RunTimeToShutdown', op: 'eq', val: 0, level: 3 },
        { obj: 'UPS.PowerSummary.PresentStatus.ShutdownImminent', op: 'eq', val: 1, level: 3 },
        { obj: 'UPS.PowerSummary.PresentStatus.BelowRemainingCapacityLimit', op: 'eq', val: 1, level: 3 },
        { obj: 'UPS.PowerSummary.PresentStatus.InternalFailure', op: 'eq', val: 1, level: 3 },
        { obj: 'UPS.PowerSummary.PresentStatus.Overload', op: 'eq', val: 1, level: 3 },
        { obj: 'UPS.PowerSummary.PresentStatus.NeedReplacement', op: 'eq', val: 1, level: 3 },
        { obj: 'UPS.PowerSummary.PresentStatus.Good', op: 'eq', val: 0, level: 3 },
        { obj: 'UPS.PowerSummary.PresentStatus.CriticalAlarm', op: 'eq', val: 1, level: 3 },
        { obj: 'UPS.OutletSystem.Outlet[2].PresentStatus.SwitchOnOff', op: 'eq', val: 0, level: 3 },
        { obj: 'UPS.OutletSystem.Outlet[3].PresentStatus.SwitchOnOff', op: 'eq', val: 0, level: 3 },
        { obj: 'UPS.PowerSummary.PresentStatus.ACPresent', op: 'eq', val: 0, level: 2 },
        { obj: 'UPS.PowerSummary.PresentStatus.WarningAlarm', op: 'eq', val: 1, level: 2 },
        { obj: 'UPS.PowerModule.PresentStatus.RedundancyLost', op: 'eq', val: 1, level: 2 },
        { obj: 'UPS.PowerConverter.Input[2].PresentStatus.Used', op: 'eq', val: 1, level: 2 },
        { obj: 'UPS.PowerConverter.Input[2].PresentStatus.Good', op: 'eq', val: 0, level: 2 },
        { obj: 'UPS.PowerConverter.Input[4].PresentStatus.Used', op: 'eq', val: 1, level: 2 },
        { obj: 'System.Overload[1].PresentStatus.OverThreshold', op: 'eq', val: 1, level: 2 },
        // Measures: logged when they move by the dead band.
        { obj: 'System.PercentLoad', op: 'var', val: 5, min: 0, max: 100, level: 0 },
        { obj: 'UPS.PowerSummary.RemainingCapacity', op: 'var', val: 2, min: 0, max: 100, level: 0 },
        { obj: 'UPS.PowerSummary.RunTimeToEmpty', op: 'var', val: 60, level: 0 },
        { obj: 'UPS.PowerSummary.Voltage', op: 'var', val: 2, level: 0 },
        { obj: 'System.ActivePower', op: 'var', val: 10, level: 0 }
        // initDriver adds the voltage, current, frequency and per-phase power rules.
    ],

    // Status object <- alarm block (alarm names), status block (topology
    // bit or overall status), battery block, or a layer computation; in the
    // order they are evaluated. `fast`: also evaluated by the fast status read.
    alarmsList: [
        { name: 'UPS.BatterySystem.Charger.PresentStatus.InternalFailure', alarm_value: 1, ostra_block: 'alarm_block', ostra_id: 'AID_CHARGER_FAILURE' },
        { name: 'UPS.BatterySystem.Charger.PresentStatus.Floating', alarm_value: 1, ostra_block: 'battery_block', type: 'dorn_status' },
        { name: 'UPS.BatterySystem.Charger.PresentStatus.Used', alarm_value: 1, ostra_block: 'alarm_block', ostra_id: '' },
        { name: 'UPS.PowerConverter.Chopper.PresentStatus.InternalFailure', alarm_value: 1, ostra_block: 'alarm_block', ostra_id: 'AID_DCDC_CONVERTER_TRIPPED' },
        { name: 'UPS.PowerConverter.Input[1].PresentStatus.Boost', alarm_value: 1, ostra_block: 'alarm_block', ostra_id: 'AID_ON_BOOST_VOLTAGE_STEPUP' },
        { name: 'UPS.PowerConverter.Input[1].PresentStatus.Buck', alarm_value: 1, ostra_block: 'alarm_block', ostra_id: 'AID_ON_BUCK_VOLTAGE_REDUCER' },
        { name: 'UPS.PowerConverter.Input[1].PresentStatus.InternalFailure', alarm_value: 1, ostra_block: 'alarm_block', ostra_id: 'AID_CHECK_RECTIFIER' },
        { name: 'UPS.PowerConverter.Input[2].PresentStatus.Good', alarm_value: 0, ostra_block: 'alarm_block', ostra_id: 'AID_BYPASS_SOURCE_OUTOF_TOLERANCE' },
        { name: 'UPS.PowerConverter.Input[2].PresentStatus.InternalFailure', alarm_value: 1, ostra_block: 'alarm_block', ostra_id: 'AID_CHECK_STATICSWITCH' },
        { name: 'UPS.PowerConverter.Input[2].PresentStatus.Used', alarm_value: 1, ostra_block: 'alarm_block', ostra_id: 'AID_UPS_ON_BYPASS' },
        { name: 'UPS.PowerConverter.Input[4].PresentStatus.Used', alarm_value: 1, ostra_block: 'alarm_block', ostra_id: 'AID_MANUAL_BYPASS_SWITCH_ON' },
        { name: 'UPS.PowerConverter.Input[5].PresentStatus.Used', alarm_value: 1, ostra_block: 'setEnergySavingMode' },
        { name: 'UPS.PowerConverter.Inverter.PresentStatus.InternalFailure', alarm_value: 1, ostra_block: 'alarm_block', ostra_id: 'AID_INVERTER_FAULT' },
        { name: 'UPS.PowerConverter.Inverter.PresentStatus.Overload', alarm_value: 1, ostra_block: 'alarm_block', ostra_id: 'AID_INVERTER_OUTPUTOVERCURRENT' },
        { name: 'UPS.PowerConverter.Inverter.PresentStatus.Used', alarm_value: 1, ostra_block: 'status_block', type: 'topology', mask: 'TS_INVERTERON' },
        { name: 'UPS.PowerConverter.Rectifier.PresentStatus.InternalFailure', alarm_value: 1, ostra_block: 'alarm_block', ostra_id: 'AID_CHECK_RECTIFIER' },
        { name: 'UPS.PowerModule.PresentStatus.RedundancyLost', alarm_value: 1, ostra_block: 'alarm_block', ostra_id: 'AID_LOSS_OF_REDUNDANCY,AID_REDUNDANCY_LOSS_DUETOOVERLOAD' },
        { name: 'System.PresentStatus.ACPresent', alarm_value: 1, ostra_block: 'status_block', type: 'topology', mask: 'TS_UTILITYPRESENT' },
        { name: 'System.PresentStatus.ACPresent2', alarm_value: 0, ostra_block: 'alarm_block', ostra_id: 'AID_UPS_ON_BATTERY' },
        { name: 'UPS.PowerSummary.PresentStatus.ACPresent', alarm_value: 1, ostra_block: 'setUtilityState', fast: true },
        { name: 'UPS.PowerSummary.PresentStatus.BelowRemainingCapacityLimit', alarm_value: 1, ostra_block: 'alarm_block', ostra_id: 'AID_BATTERY_LOW' },
        { name: 'UPS.PowerSummary.PresentStatus.Charging', alarm_value: 1, ostra_block: 'battery_block', type: 'dorn_status' },
        { name: 'UPS.PowerSummary.PresentStatus.CommunicationLost', alarm_value: 1, ostra_block: 'alarm_block', ostra_id: 'AID_INTERNAL_COMM_FAILURE' },
        { name: 'UPS.PowerSummary.PresentStatus.Discharging', alarm_value: 1, ostra_block: 'battery_block', type: 'dorn_status' },
        { name: 'System.PresentStatus.Discharging', alarm_value: 1, ostra_block: 'alarm_block', ostra_id: 'AID_UPS_ON_BATTERY' },
        { name: 'UPS.PowerSummary.PresentStatus.EmergencyStop', alarm_value: 1, ostra_block: 'alarm_block', ostra_id: 'AID_REMOTE_EMERGENCYPOWEROFF' },
        { name: 'UPS.PowerSummary.PresentStatus.FanFailure', alarm_value: 1, ostra_block: 'alarm_block', ostra_id: 'AID_CHECK_FAN' },
        { name: 'System.PresentStatus.Good', alarm_value: 0, ostra_block: 'status_block', type: 'overall', value: 'OS_UPSOFF,OS_OUTLETSWITCHOPEN,OS_OUTPUTBREAKEROPEN' },
        { name: 'UPS.PowerSummary.PresentStatus.Good', alarm_value: 0, ostra_block: 'setOutputGood' },
        { name: 'UPS.PowerSummary.PresentStatus.InternalFailure', alarm_value: 1, ostra_block: 'alarm_block', group: 'internalFailure' },
        { name: 'UPS.PowerSummary.PresentStatus.NeedReplacement', alarm_value: 1, ostra_block: 'alarm_block', ostra_id: 'AID_BATTERY_TEST_FAILED,AID_BATTERIES_DISCONNECTED,AID_BATTERY_SWITCHGEAR_OPEN' },
        { name: 'UPS.PowerSummary.PresentStatus.Overload', alarm_value: 1, ostra_block: 'alarm_block', ostra_id: 'AID_OUTPUT_OVERLOAD' },
        { name: 'UPS.PowerSummary.PresentStatus.OverTemperature', alarm_value: 1, ostra_block: 'alarm_block', ostra_id: 'AID_HEATSINK_OVERTEMPERATURE' },
        { name: 'UPS.PowerSummary.PresentStatus.ShutdownImminent', alarm_value: 1, ostra_block: 'alarm_block', ostra_id: 'AID_SHUTDOWN_IMMINENT' },
        { name: 'UPS.PowerSummary.PresentStatus.CriticalAlarm', alarm_value: 1, ostra_block: 'alarm_block', group: 'criticalAlarm' },
        { name: 'UPS.PowerSummary.PresentStatus.WarningAlarm', alarm_value: 1, ostra_block: 'alarm_block', group: 'warningAlarm' }
    ],

    // The alarms behind the summary flags.
    alarmGroups: {
        internalFailure: [
            'AID_RECTIFIER_INPUTOVERCURRENT', 'AID_DC_LINKOVERVOLTAGE', 'AID_DC_LINKUNDERVOLTAGE',
            'AID_ANALOG_BOARDADREFERENCEFAIL', 'AID_BATTERY_CURRENTLIMIT', 'AID_CHECK_ANALOGINPUT_PROCESSOR',
            'AID_CHECK_BATTERYGROUND', 'AID_ANALOG_PROCESSOR_FAILURE', 'AID_FULLTIMECHARGING', 'AID_AD_ERROR',
            'AID_INTERNAL_COMM_FAILURE', 'AID_BATTERY_DCOVERVOLTAGE', 'AID_CHECK_POWERSUPPLY',
            'AID_CHECK_LOGIC_POWERSUPPLY', 'AID_CHECK_SECONDARY_POWERSUPPLY',
            'AID_CHECK_HEATSINK_TEMPERATURESENSOR', 'AID_PROGRAM_STACK_ERROR', 'AID_OUTPUT_DC_OVER_VOLTAGE',
            'AID_ABSOLUTE_DCOVACOV_INTERRUPT', 'AID_DCDC_CONVERTER_TRIPPED', 'AID_DC_UNDER_VOLTAGE_TIMEOUT',
            'AID_AC_UNDER_VOLTAGE_TIMEOUT', 'AID_DC_UNDER_VOLTAGE_WHILE_CHARGER_IS_FULL_ON',
            'AID_CHECK_SYSTEM_INTERFACE_BOARD', 'AID_CHECK_PARALLEL_BOARD', 'AID_DC_OVER_VOLTAGE_TIMEOUT',
            'AID_LOSS_OF_SYNC_BUS', 'AID_LOSS_OF_CHARGER_SYNC', 'AID_CPU_ISR_ERROR', 'AID_SITE_WIRING_FAULT',
            'AID_STARTUPFAILED_CHECKEPO_RESET', 'AID_CONFIGURATION_ERROR', 'AID_CURRENT_BALANCE_FAILURE',
            'AID_INVALID_BOARD_ID', 'AID_CHECK_PRECHARGE', 'AID_INVERTER_ACOVERVOLTAGE',
            'AID_INVERTER_ACUNDERVOLTAGE', 'AID_INVERTER_UNDEROROVERFREQUENCY', 'AID_INVERTER_FAULT',
            'AID_RAMP_UPFAILED', 'AID_INVERTER_ONOFFSTATFAILURE', 'AID_INVERTER_STARTUP_FAILURE',
            'AID_INVERTER_AC_OVER_VOLTAGE_INTERRUPT', 'AID_INVERTER_AC_UNDER_VOLTAGE_INTERRUPT',
            'AID_INVERTER_TRIPPED', 'AID_INVERTER_VOLTAGE_FEEDBACK_ERROR', 'AID_INVERTER_VOLTAGEBIASERROR',
            'AID_INVERTER_PHASE_BIAS_ERROR', 'AID_INVERTER_VOLTAGEBIASERROR_DUP117',
            'AID_INVERTER_VOLTAGE_TOO_LOW_FOR_RAMP_LEVEL', 'AID_INVERTER_OUTPUTFAILURE', 'AID_CHARGER_TRIPPED',
            'AID_CHARGER_OVERVOLTAGEORCURRENT', 'AID_CHECK_RECTIFIER', 'AID_CHARGER_FAILURE',
            'AID_RECTIFIER_FAILEDSELFTEST', 'AID_RECTIFIER_EEPROMFAILURE', 'AID_RECTIFIER_EPROMFAILURE',
            'AID_RECTIFIER_TRIPPED', 'AID_CHECK_RECTIFIER_POWERCAPACITORS', 'AID_CHECK_FAN', 'AID_CHECK_FUSE',
            'AID_CHECK_BATTERY_SWITCHGEAR', 'AID_CHECK_BYPASS_SWITCHGEAR', 'AID_CHECK_STATICSWITCH',
            'AID_CHECK_OUTPUT_SWITCHGEAR', 'AID_CHECK_BYPASS', 'AID_CHECK_BACKFEED_SWITCHGEAR',
            'AID_TAP_SWITCHING_RELAY_FAILURE', 'AID_CHECK_INPUT_SWITCHGEAR', 'AID_CHECK_INVERTER_SWITCHGEAR',
            'AID_SELECTIVE_TRIP_OF_MODULE', 'AID_NOT_ENOUGH_UPMS_READY'
        ],
        criticalAlarm: [
            'AID_RECTIFIER_SWITCHGEAR_OPEN', 'AID_INVERTER_SWITCHGEAR_OPEN',
            'AID_RECTIFIER_SWITCHGEAR_SHUNT_TRIPPED', 'AID_PRIMARY_OR_MAIN_BREAKER_TRIPPED',
            'AID_SECONDARY_BREAKER_TRIPPED', 'AID_PANEL1_BREAKER_OPEN', 'AID_PANEL2_BREAKER_OPEN',
            'AID_PANEL3_BREAKER_OPEN', 'AID_PANEL4_BREAKER_OPEN', 'AID_PANEL5_BREAKER_OPEN',
            'AID_PANEL6_BREAKER_OPEN', 'AID_PANEL7_BREAKER_OPEN', 'AID_PANEL8_BREAKER_OPEN',
            'AID_NONVOLATILE_MEMORY_FAILURE', 'AID_INVERTER_CONTROLBOARDFAILEDSELFTEST',
            'AID_INVERTER_AD_CONVERTER_SELF_TEST_FAILED', 'AID_RAM_DEVICE_SELFTEST_FAILURE',
            'AID_EEPROM_CHECKSUM_FAIL', 'AID_PROGRAM_CHECKSUM_FAIL', 'AID_INVERTER_CPU_SELF_TEST_FAILED',
            'AID_FRONT_PANEL_SELF_TEST_FAILURE', 'AID_INVALID_MODULE_CONFIGURATION', 'AID_ALARM_TEST_FAILURE',
            'AID_INVERTER_RAMP_UP_TEST_FAILED', 'AID_INVERTER_LOW_LEVEL_TEST_TIMEOUT',
            'AID_SOFTWARE_INCOMPATIBILITY_DETECTED', 'AID_AUTO_CALIBRATION_FAILED'
        ],
        warningAlarm: [
            'AID_BUILDINGALARM6', 'AID_BUILDINGALARM5', 'AID_BUILDINGALARM4', 'AID_BUILDINGALARM3',
            'AID_BUILDINGALARM2', 'AID_BUILDINGALARM1', 'AID_CABINET_DOOROPEN',
            'AID_CABINET_DOOROPENWITHVOLTAGEPRESENT', 'AID_AMBIENT_UNDERTEMPERATURE',
            'AID_AMBIENT_OVERTEMPERATURE', 'AID_STATICSWITCH_OVERTEMPERATURE', 'AID_CHARGER_OVERTEMPERATURE',
            'AID_INVERTER_OVERTEMPERATURE', 'AID_POWERSUPPLY_OVERTEMPERATURE', 'AID_HEATSINK_OVERTEMPERATURE',
            'AID_INVERTER_OVER_TEMPERATURE_TRIP', 'AID_CHECK_INVERTER_TEMPERATURE_SENSOR',
            'AID_UPS_CABINET_OVERTEMPERATURE', 'AID_TRANSFORMER_OVERTEMPERATURE', 'AID_RECTIFIER_OVER_TEMPERATURE',
            'AID_RECTIFIER_OVERTEMPERATURE_TRIP', 'AID_CHECK_RECTIFIER_TEMPERATURE_SENSOR', 'AID_XFRMR_OT_WARNING',
            'AID_ALT_PWR_SRC_NOT_AVAILABLE', 'AID_BYPASS_UNCALIBRATED', 'AID_INPUT_UNCALIBRATED',
            'AID_OUTPUT_UNCALIBRATED', 'AID_INVERTER_UNCALIBRATED', 'AID_DC_VOLTAGEUNCALIBRATED',
            'AID_OUTPUT_CURRENTUNCALIBRATED', 'AID_RECTIFIER_CURRENTUNCALIBRATED',
            'AID_BATTERY_CURRENTUNCALIBRATED', 'AID_SETUP_SWITCH_OPEN', 'AID_FIRMWARE_RESTARTED',
            'AID_BATTERY_NOT_CHARGED', 'AID_SYSTEM_NOTICE_ACTIVE', 'AID_CHECK_AIR_FILTER',
            'AID_SUBSYSTEM_NOTICE_ACTIVE', 'AID_UPS_MODULE_OFF', 'AID_NEUTRAL_CURRENT_LIMIT',
            'AID_BATTERY_TEST_IN_PROGRESS', 'AID_SYSTEM_TEST_IN_PROGRESS', 'AID_TEST_ABORTED',
            'AID_RECTIFIER_L1_CURRENT_LIMIT', 'AID_RECTIFIER_L2_CURRENT_LIMIT', 'AID_RECTIFIER_L3_CURRENT_LIMIT',
            'AID_MODEM_CALL_ABORTED', 'AID_HIGH_INPUT_THD_L1', 'AID_HIGH_INPUT_THD_L2', 'AID_HIGH_INPUT_THD_L3',
            'AID_HIGH_OUTPUT_THD_L1', 'AID_HIGH_OUTPUT_THD_L2', 'AID_HIGH_OUTPUT_THD_L3',
            'AID_NEUTRAL_OVERLOAD_WARNING', 'AID_GROUND_CURRENT_WARNING', 'AID_INPUT_VOLTAGE_THD_WARNING_L1',
            'AID_INPUT_VOLTAGE_THD_WARNING_L2', 'AID_INPUT_VOLTAGE_THD_WARNING_L3',
            'AID_INPUT_CURRENT_THD_WARNING_L1', 'AID_INPUT_CURRENT_THD_WARNING_L2',
            'AID_INPUT_CURRENT_THD_WARNING_L3', 'AID_OUTPUT_VOLTAGE_THD_WARNING_L1',
            'AID_OUTPUT_VOLTAGE_THD_WARNING_L2', 'AID_OUTPUT_VOLTAGE_THD_WARNING_L3',
            'AID_OUTPUT_CURRENT_THD_WARNING_L1', 'AID_OUTPUT_CURRENT_THD_WARNING_L2',
            'AID_OUTPUT_CURRENT_THD_WARNING_L3', 'AID_PRIMARY_OR_MAIN_BREAKER_OPEN', 'AID_SECONDARY_BREAKER_OPEN',
            'AID_OUTPUT_ACOVERVOLTAGE', 'AID_OUTPUT_ACUNDERVOLTAGE', 'AID_OUTPUT_UNDEROROVERFREQUENCY',
            'AID_OUTPUT_SHORTCIRCUIT', 'AID_ABNORMAL_OUTPUTVOLTAGE_AT_STARTUP', 'AID_INVERTER_PHASE_ROTATION',
            'AID_OUTPUT_LINE_VOLTAGE_LOSS', 'AID_OUTPUT_PHASE_ROTATION', 'AID_WAITINGFORCHARGERSYNC',
            'AID_WAITING_FOR_UTIL_INPUT', 'AID_AUTOMATIC_STARTUP_PENDING', 'AID_UNABLE_TO_CHARGE_BATTERIES',
            'AID_SYSTEM_ALARM_ACTIVE', 'AID_SUBSYSTEM_ALARM_ACTIVE'
        ]
    },

    // Status object <- meters tried in order (the first the UPS has), or a
    // layer computation; `cond` on the number of phases, `op` an adapter.
    // initDriver turns the names into functions.
    objectsList: [
        { name: 'UPS.BatterySystem.Battery.Temperature', ostra_id: 'MID_BATTERYTEMPERATURE', op: 'kelvin' },
        { name: 'UPS.PowerConverter.Input[1].Current', ostra_id: 'MID_PHASEA_INPUTCURRENT,MID_PHASEB_INPUTCURRENT,MID_PHASEC_INPUTCURRENT', cond: 'inputSingle' },
        { name: 'UPS.PowerConverter.Input[1].Frequency', ostra_id: 'MID_INPUTFREQUENCY' },
        { name: 'UPS.PowerConverter.Input[1].Phase[1].Current', ostra_id: 'MID_PHASEA_INPUTCURRENT', cond: 'inputPoly' },
        { name: 'UPS.PowerConverter.Input[1].Phase[2].Current', ostra_id: 'MID_PHASEB_INPUTCURRENT', cond: 'inputPoly' },
        { name: 'UPS.PowerConverter.Input[1].Phase[3].Current', ostra_id: 'MID_PHASEC_INPUTCURRENT', cond: 'inputPoly' },
        { name: 'UPS.PowerConverter.Input[1].Phase[1].Voltage', ostra_id: 'MID_PHASEA_INPUTVOLTS', cond: 'inputPoly' },
        { name: 'UPS.PowerConverter.Input[1].Phase[2].Voltage', ostra_id: 'MID_PHASEB_INPUTVOLTS', cond: 'inputPoly' },
        { name: 'UPS.PowerConverter.Input[1].Phase[3].Voltage', ostra_id: 'MID_PHASEC_INPUTVOLTS', cond: 'inputPoly' },
        { name: 'UPS.PowerConverter.Input[1].Phase[12].Voltage', ostra_id: 'MID_AB_INPUTVOLTS', cond: 'inputPoly' },
        { name: 'UPS.PowerConverter.Input[1].Phase[23].Voltage', ostra_id: 'MID_BC_INPUTVOLTS', cond: 'inputPoly' },
        { name: 'UPS.PowerConverter.Input[1].Phase[31].Voltage', ostra_id: 'MID_CA_INPUTVOLTS', cond: 'inputPoly' },
        { name: 'UPS.PowerConverter.Input[1].Voltage', ostra_id: 'MID_PHASEA_INPUTVOLTS,MID_PHASEB_INPUTVOLTS,MID_PHASEC_INPUTVOLTS', cond: 'inputSingle' },
        { name: 'UPS.PowerConverter.Input[2].Current', ostra_id: 'MID_PHASEA_BYPASSCURRENT,MID_PHASEB_BYPASSCURRENT,MID_PHASEC_BYPASSCURRENT', cond: 'outputSingle' },
        { name: 'UPS.PowerConverter.Input[2].Frequency', ostra_id: 'MID_BYPASSFREQUENCY' },
        { name: 'UPS.PowerConverter.Input[2].Phase[1].Current', ostra_id: 'MID_PHASEA_BYPASSCURRENT', cond: 'outputPoly' },
        { name: 'UPS.PowerConverter.Input[2].Phase[2].Current', ostra_id: 'MID_PHASEB_BYPASSCURRENT', cond: 'outputPoly' },
        { name: 'UPS.PowerConverter.Input[2].Phase[3].Current', ostra_id: 'MID_PHASEC_BYPASSCURRENT', cond: 'outputPoly' },
        { name: 'UPS.PowerConverter.Input[2].Phase[1].Voltage', ostra_id: 'MID_PHASEA_BYPASSVOLTS', cond: 'outputPoly' },
        { name: 'UPS.PowerConverter.Input[2].Phase[2].Voltage', ostra_id: 'MID_PHASEB_BYPASSVOLTS', cond: 'outputPoly' },
        { name: 'UPS.PowerConverter.Input[2].Phase[3].Voltage', ostra_id: 'MID_PHASEC_BYPASSVOLTS', cond: 'outputPoly' },
        { name: 'UPS.PowerConverter.Input[2].Phase[12].Voltage', ostra_id: 'MID_AB_BYPASSVOLTS', cond: 'outputPoly' },
        { name: 'UPS.PowerConverter.Input[2].Phase[23].Voltage', ostra_id: 'MID_BC_BYPASSVOLTS', cond: 'outputPoly' },
        { name: 'UPS.PowerConverter.Input[2].Phase[31].Voltage', ostra_id: 'MID_CA_BYPASSVOLTS', cond: 'outputPoly' },
        { name: 'UPS.PowerConverter.Input[2].Voltage', ostra_id: 'MID_PHASEA_BYPASSVOLTS,MID_PHASEB_BYPASSVOLTS,MID_PHASEC_BYPASSVOLTS', cond: 'outputSingle' },
        { name: 'UPS.PowerConverter.Output.ActivePower', ostra_id: 'MID_OUTPUTWATTS' },
        { name: 'UPS.PowerConverter.Output.ApparentPower', ostra_id: 'MID_OUTPUTVA' },
        { name: 'UPS.PowerConverter.Output.Current', ostra_id: 'MID_PHASEA_LOADCURRENT', cond: 'outputSingle' },
        { name: 'UPS.PowerConverter.Output.Frequency', ostra_id: 'MID_OUTPUTFREQUENCY' },
        { name: 'UPS.PowerConverter.Output.Phase[1].Current', ostra_id: 'MID_PHASEA_LOADCURRENT', cond: 'outputPoly' },
        { name: 'UPS.PowerConverter.Output.Phase[2].Current', ostra_id: 'MID_PHASEB_LOADCURRENT', cond: 'outputPoly' },
        { name: 'UPS.PowerConverter.Output.Phase[3].Current', ostra_id: 'MID_PHASEC_LOADCURRENT', cond: 'outputPoly' },
        { name: 'UPS.PowerConverter.Output.Phase[1].Voltage', ostra_id: 'getOutputVoltagePhase:1', cond: 'outputPoly' },
        { name: 'UPS.PowerConverter.Output.Phase[2].Voltage', ostra_id: 'getOutputVoltagePhase:2', cond: 'outputPoly' },
        { name: 'UPS.PowerConverter.Output.Phase[3].Voltage', ostra_id: 'getOutputVoltagePhase:3', cond: 'outputPoly' },
        { name: 'UPS.PowerConverter.Output.Phase[12].Voltage', ostra_id: 'MID_AB_OUTPUTVOLTS', cond: 'outputPoly' },
        { name: 'UPS.PowerConverter.Output.Phase[23].Voltage', ostra_id: 'MID_BC_OUTPUTVOLTS', cond: 'outputPoly' },
        { name: 'UPS.PowerConverter.Output.Phase[31].Voltage', ostra_id: 'MID_CA_OUTPUTVOLTS', cond: 'outputPoly' },
        { name: 'UPS.PowerConverter.Output.Phase[1].ActivePower', ostra_id: 'getOutputActivePowerPhase:1', cond: 'outputPoly' },
        { name: 'UPS.PowerConverter.Output.Phase[2].ActivePower', ostra_id: 'getOutputActivePowerPhase:2', cond: 'outputPoly' },
        { name: 'UPS.PowerConverter.Output.Phase[3].ActivePower', ostra_id: 'getOutputActivePowerPhase:3', cond: 'outputPoly' },
        { name: 'UPS.PowerConverter.Output.Phase[1].ApparentPower', ostra_id: 'getOutputApparentPowerPhase:1', cond: 'outputPoly' },
        { name: 'UPS.PowerConverter.Output.Phase[2].ApparentPower', ostra_id: 'getOutputApparentPowerPhase:2', cond: 'outputPoly' },
        { name: 'UPS.PowerConverter.Output.Phase[3].ApparentPower', ostra_id: 'getOutputApparentPowerPhase:3', cond: 'outputPoly' },
        { name: 'UPS.PowerConverter.Output.Phase[1].PercentLoad', ostra_id: 'getPercentLoadPhase:1', cond: 'outputPoly' },
        { name: 'UPS.PowerConverter.Output.Phase[2].PercentLoad', ostra_id: 'getPercentLoadPhase:2', cond: 'outputPoly' },
        { name: 'UPS.PowerConverter.Output.Phase[3].PercentLoad', ostra_id: 'getPercentLoadPhase:3', cond: 'outputPoly' },
        { name: 'UPS.PowerConverter.Output.PowerFactor', ostra_id: 'MID_OUTPUTPOWERFACTOR' },
        { name: 'UPS.PowerConverter.Output.Voltage', ostra_id: 'MID_PHASEA_OUTPUTVOLTS', cond: 'outputSingle' },
        { name: 'UPS.PowerSummary.Current', ostra_id: 'MID_BATTERYCURRENT' },
        { name: 'UPS.PowerSummary.PercentLoad', ostra_id: 'getPercentLoad:0' },
        { name: 'UPS.PowerSummary.RemainingCapacity', ostra_id: 'MID_PERCENTBATTERYLEFT', op: 'whole' },
        { name: 'UPS.PowerSummary.RunTimeToEmpty', ostra_id: 'MID_BATTERYTIMEREMAINING', op: 'runTimeFilter' },
        { name: 'UPS.PowerSummary.Temperature', ostra_id: 'MID_AMBIENTTEMPERATURE', op: 'kelvin' },
        { name: 'UPS.PowerSummary.Voltage', ostra_id: 'MID_BATTERYVOLTAGE' }    ],

    // Values on their way into the node.
    adapterList: {
        'UPS.PowerSummary.PresentStatus.CommunicationLost': function (node, value) {
            // The node manager turns the flag into "System.PresentStatus.CommunicationError".
            node.state.comLostRemote = value == 1;
            return null;
        },
        'UPS.PowerSummary.PercentLoad': function (node, value) { return ups_ostra.overloadThreshold(node, value); },
        'UPS.PowerConverter.Output.ActivePower': { objectName: 'System.ActivePower' },
        'UPS.PowerConverter.Output.ApparentPower': { objectName: 'System.ApparentPower' },
        'UPS.PowerModule.PresentStatus.RedundancyLost': function (node, value) {
            if (node.data.shutdownCapabilities) node.data.shutdownCapabilities.redundancyCriteria = true;
            return ['UPS.PowerModule.PresentStatus.RedundancyLost', value];
        }
    },

    // -----------------------------------------------------------------------
    // Steps, in the order the node manager calls them

    initDriver: function () {
        var driver = ups_ostra, i;
        var groups = ['UPS.PowerConverter.Input[1]', 'UPS.PowerConverter.Input[2]', 'UPS.PowerConverter.Output'];
        for (i = 0; i < groups.length; i++) {
            var g = groups[i], names = ['Voltage', 'Phase[12].Voltage', 'Phase[23].Voltage', 'Phase[31].Voltage'];
            for (var p = 1; p <= 3; p++) names.push('Phase[' + p + '].Voltage');
            for (var n = 0; n < names.length; n++) driver.eventList.push({ obj: g + '.' + names[n], op: 'var', val: 2, level: 0 });
            driver.eventList.push({ obj: g + '.Current', op: 'var', val: 0.1, level: 0 });
            for (p = 1; p <= 3; p++) driver.eventList.push({ obj: g + '.Phase[' + p + '].Current', op: 'var', val: 0.1, level: 0 });
            driver.eventList.push({ obj: g + '.Frequency', op: 'var', val: 1, level: 0 });
        }
        for (p = 1; p <= 3; p++)
            driver.eventList.push({ obj: 'UPS.PowerConverter.Output.Phase[' + p + '].ActivePower', op: 'var', val: 10, level: 0 });
        // Names in the tables become the functions the layer calls.
        for (i = 0; i < driver.alarmsList.length; i++) {
            var a = driver.alarmsList[i];
            if (a.group) a.ostra_id = driver.alarmGroups[a.group].join(',');
            if (typeof a.ostra_block == 'string' && typeof OSTRA.prototype[a.ostra_block] == 'function')
                a.ostra_block = driver.layerCall(a.ostra_block, 0);
        }
        for (i = 0; i < driver.objectsList.length; i++) {
            var o = driver.objectsList[i], call = /^(get\w+):(\d)$/.exec(o.ostra_id);
            if (call) o.ostra_id = driver.layerCall(call[1], Number(call[2]));
            if (o.cond) o.cond = driver.conditions[o.cond];
            if (o.op) o.op = driver.adapters[o.op];
        }
    },

    layerCall: function (method, phase) {
        return function (layer, node) { return layer[method](node, phase); };
    },

    conditions: {
        inputSingle: function (node, layer) { return layer.data.nb_input_phase == 1; },
        inputPoly: function (node, layer) { return layer.data.nb_input_phase > 1; },
        outputSingle: function (node, layer) { return layer.data.nb_output_phase == 1; },
        outputPoly: function (node, layer) { return layer.data.nb_output_phase > 1; }
    },

    checker: function (task) {
        var state = task.args[0].state;
        if (!state) return true;
        if (task.actionName == 'getProductInfo') return !!state.reset;
        return !state.reset && !!state.managed;
    },

    init: function (node) {
        var driver = node.driver;
        node.data = { pollingRate: NodeManager.getPollingRate(), shutdownDate: -1, lastError: false };
        node.state = { managed: true, dataValid: false, reset: true, getProductInfo: 0, getData: 0 };
        for (var i = 0; i < driver.taskList.length; i++) {
            var entry = driver.taskList[i], interval = entry.interval;
            if (entry.polling) interval = entry.polling * node.data.pollingRate;
            if (entry.setting) interval = driver.setting(entry.setting, entry.defaultInterval);
            if (!(interval > 0)) continue;
            NodeManager.addNodeTask({ node: node, actionName: entry.actionName, checker: driver.checker,
                                      delay: entry.delay, interval: interval });
        }
        NodeManager.addTags(node, 'System.Tag', driver.tags);
    },

    getProductInfo: function (node) {
        var driver = node.driver, failed = true;
        try {
            node.data.shutdownCapabilities = { shutoffAllowed: true, authenticationRequired: false,
                                               loadSegmentEditable: true, faultCriteria: true,
                                               redundancyCriteria: false, loadSegmentList: [1] };
            NodeManager.set(node, 'System.Switchable', 1);
            var device = driver.findDevice(node);
            if (device && !device.connected) {
                trace('ups_ostra', "Opening {0} device '{1}'", device.mode, node.nodeID);
                device.ostraLayer.open();
            }
            if (device && device.connected) {
                trace('ups_ostra', 'Assign {0} device: {1}', device.mode, node.nodeID);
                node.data.endpoint = true;
                node.data.device = device;
                NodeManager.set(node, 'System.Mode', device.mode);
                failed = !(device.ostraLayer.init(node) && device.ostraLayer.getOutputState(node));
            } else if (!device) {
                trace('ups_ostra', "Device '{0}' not found...", node.nodeID);
                ScanManager.scanSerial({ mode: 'USB' });
                ScanManager.scanSerial({ mode: 'SERIAL' });
            }
            if (!failed) node.data.lastError = false;
        } catch (e) {
            driver.stepError(node, 'getProductInfo', 'Cannot retrieve product info: {0}', e);
        }
        node.state.reset = failed;
        NodeManager.setManagedState(node);
        node.state.getProductInfo = failed ? 1 : 2;
        NodeManager.checkCommunicationState(node);
        return !failed;
    },

    getMeasures: function (node) {
        var driver = node.driver, ok = false;
        try {
            var layer = driver.layer(node);
            ok = !!layer && layer.get_meters(node, driver.objectsList);
        } catch (e) {
            driver.stepError(node, 'getMeasures', 'Cannot retrieve measures: {0}', e);
        }
        return driver.dataStepEnd(node, ok, false);
    },

    getAlarms: function (node) {
        var driver = node.driver, ok = false;
        try {
            var layer = driver.layer(node);
            ok = !!layer && layer.get_alarms(node, driver.alarmsList) && layer.getOutputState(node);
        } catch (e) {
            driver.stepError(node, 'getAlarms', 'Cannot retrieve alarms: {0}', e);
        }
        return driver.dataStepEnd(node, ok, true);
    },

    // The short status block alone: how a mains cut shows within a second.
    getStatus: function (node) {
        var driver = node.driver, ok = false;
        try {
            var layer = driver.layer(node);
            ok = !!layer && layer.get_status(node, driver.alarmsList);
        } catch (e) {
            driver.stepError(node, 'getStatus', 'Cannot retrieve status: {0}', e);
        }
        return driver.dataStepEnd(node, ok, false);
    },

    dataStepEnd: function (node, ok, validates) {
        // After a hibernation the shutdown manager forces a reset: stale data
        // is never validated.
        if (ok && validates && !node.state.reset) node.state.dataValid = true;
        if (ok) node.data.lastError = false;
        else if (!node.data.lastError) node.data.lastError = { error: 'No answer' };
        node.state.getData = ok ? 2 : 1;
        NodeManager.checkCommunicationState(node);
        return ok;
    },

    // The switch-off order: the UPS cuts the whole output or one load
    // segment after the delay and restarts it when the mains come back.
    shutoff: function (node, config) {
        var driver = node.driver, layer = driver.layer(node);
        config = config || {};
        if (!layer) return driver.shutoffFailure('Unable to shutoff UPS, node.data.device.ostraLayer isn\'t defined');
        var delay = driver.switchOffDelay(config.shutdownDuration);
        if (delay === false)
            return driver.shutoffFailure(S("Unable to shutoff UPS, invalid delay '{0}'", config.shutdownDuration));
        try {
            if (!layer.authorise()) trace('ups_ostra', 'shutoff: Error during authentification');
        } catch (e) {
            trace('ups_ostra', 'shutoff: Error during authentification');
        }
        var segment = Number(config.loadSegment) || 1;
        var segmented = segment > 1 && layer.data.nb_outlet > 0;
        var command = [OSTRA.Command_list.TQ_LOAD_OFF_RESTART, delay & 0xFF, (delay >> 8) & 0xFF];
        if (segmented) command.push(segment - 1);
        var answer;
        try {
            answer = layer.command_request(command);
        } catch (e) {
            answer = null;
        }
        if (OSTRA.failed(answer)) {
            trace('ups_ostra', 'shutoff: Error sending shutoff command');
            return false;
        }
        var result = answer.charCodeAt(0) & 0xFF;
        if (result != OSTRA.Result.ACCEPTED && result != OSTRA.Result.ADJUSTED) {
            trace('ups_ostra', 'shutoff: Bad response: {0}', dumpBin(answer));
            return driver.shutoffFailure('Unable to shutoff UPS, bad response from UPS');
        }
        // An accepted delay may be reported as 0 by some UPSs: the requested
        // one stands. An adjusted one is what the UPS will do.
        if (result == OSTRA.Result.ADJUSTED && answer.length >= 3) {
            delay = OSTRA.u16(answer, 1);
            trace('ups_ostra', 'shutoff: the UPS adjusted the delay to {0} s', delay);
        }
        if (segmented) {
            NodeManager.set(node, S('UPS.OutletSystem.Outlet[{0}].DelayBeforeShutdown', segment), delay);
        } else {
            node.data.shutdownDate = Math.floor(new Date().getTime() / 1000) + delay;
            NodeManager.set(node, 'UPS.PowerSummary.DelayBeforeShutdown', delay);
            if (layer.data.nb_outlet > 1) {
                NodeManager.set(node, 'UPS.OutletSystem.Outlet[2].DelayBeforeShutdown', delay);
                NodeManager.set(node, 'UPS.OutletSystem.Outlet[3].DelayBeforeShutdown', delay);
            }
        }
        trace('ups_ostra', '[{0}] switch-off of segment {1} in {2} s', node.nodeID, segment, delay);
        return true;
    },

    resetCommunication: function (node) {
        var device = node.data && node.data.device, layer = node.driver.layer(node);
        if (layer) layer.close();
        var link = device && device.mode == 'OSTRA_USB' ? NodeManager.usbLink :
                   device && device.mode == 'OSTRA_SERIAL' ? NodeManager.serialLink : null;
        if (!link || !link.deviceList) return;
        // Discovery enumerates and opens the device afresh.
        for (var key in link.deviceList) {
            if (hasOwn(link.deviceList, key) && link.deviceList[key].id === node.nodeID) delete link.deviceList[key];
        }
    },

    close: function (node) {
        var layer = node.driver.layer(node);
        if (layer) layer.close();
    },

    // -----------------------------------------------------------------------
    // The device

    // The record discovery keeps for this UPS: USB first, then serial.
    findDevice: function (node) {
        var links = [NodeManager.usbLink, NodeManager.serialLink];
        for (var i = 0; i < links.length; i++) {
            var list = links[i] && links[i].deviceList;
            for (var key in list || {}) {
                if (hasOwn(list, key) && list[key].id === node.nodeID && list[key].ostraLayer) return list[key];
            }
        }
        return null;
    },

    layer: function (node) {
        var device = node.data && node.data.device;
        return device && device.ostraLayer ? device.ostraLayer : null;
    },

    setting: function (name, def) {
        var v = typeof mainCfg != 'undefined' && mainCfg ? mainCfg.get(name) : undefined;
        return typeof v == 'number' && v >= 0 ? v : def;
    },

    shutoffFailure: function (msg) {
        log({ module: 'ups_ostra/shutoff', level: 2, log: '/Log/Shutoff/Failure', msg: msg });
        return false;
    },

    stepError: function (node, action, format, e) {
        var text = String(e && e.message !== undefined ? e.message : e);
        node.data.lastError = { error: text, action: action };
        error('ups_ostra', '[{0}] ' + format, node.nodeID, text);
    },

    // -----------------------------------------------------------------------
    // Adapters

    // Whole seconds that fit the command's 16 bits, or false: a delay past
    // 65535 s would wrap to a short one, and no number must not become 0.
    switchOffDelay: function (value) {
        var delay = Number(value);
        if (value === null || value === '' || delay !== delay) return false;
        return Math.max(0, Math.min(65535, Math.round(delay)));
    },

    // "System.PercentLoad", and the over-threshold flag with 3 points of hysteresis.
    overloadThreshold: function (node, value) {
        NodeManager.set(node, 'System.PercentLoad', value);
        var threshold = Number(node.status['System.Overload[1].Threshold']);
        if (threshold) {
            var flag = 'System.Overload[1].PresentStatus.OverThreshold';
            if (value > threshold) NodeManager.set(node, flag, 1);
            else if (value < threshold - 3) NodeManager.set(node, flag, 0);
        }
        return null;
    },

    adapters: {
        // Whole degrees Celsius to kelvin.
        kelvin: function (node, v) { return (v < 0 ? Math.ceil(v) : Math.floor(v)) + 273; },
        whole: function (node, v) { return Math.round(v); },
        // Some UPSs report 60 s while a segment switch-off or restart is
        // pending: the last good reading stays.
        runTimeFilter: function (node, v) {
            var pending = false, outlets = [2, 3];
            for (var i = 0; i < outlets.length; i++) {
                var d = node.status[S('UPS.OutletSystem.Outlet[{0}].DelayBeforeShutdown', outlets[i])];
                if (d !== undefined && d != -1) pending = true;
            }
            var current = node.status['UPS.PowerSummary.RunTimeToEmpty'];
            return v == 60 && pending && current !== undefined ? current : v;
        }
    }
};

NodeManager.driverList[ups_ostra.id] = ups_ostra;
