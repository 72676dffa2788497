// The local UPS protocol layer: one OSTRA object per UPS attached by a serial
// or USB cable. It frames commands, reads the identity, configuration and
// capability blocks, builds the meter and alarm maps the UPS announces,
// decodes meters and publishes values into the node through the driver's
// tables (scripts/drivers/ups_ostra.js). The transports that carry the
// frames are in ostra_link.js.
//
// A failed read is null (serial), false (USB) or "" (device not connected):
// every caller tests answers with OSTRA.failed and nothing else, so a
// failure is never parsed as data.
//
// Divisions, in order: protocol tables; frames, blocks and meter formats;
// the layer (open, init, meters, alarms, outlets); derived values and
// derived alarms.

include('scripts/libs/ostra_ids.js');

function OSTRA(device) {
    this.device = device;
    this.mode = device.mode || 'SERIAL';
    this.idBlock = '';
    this.ostra_config_block = '';
    this.ostra_status_value = '';
    this.ostra_meter_value = '';
    this.ostra_meter_map = {};
    this.ostra_alarm_map = {};
    this.ostra_command_list_available = '';
    this.data = { nb_meters: 0, nb_alarms: 0, nb_meters_max: 0, nb_alarms_max: 0, nb_input_phase: 1,
                  nb_output_phase: 1, nb_outlet: 0, nominalApparentPower: 0, nominalActivePower: 0,
                  status_block_mask: 0 };
    device.ostraLayer = this;
}

// ---------------------------------------------------------------------------
// Protocol tables

OSTRA.Command_list = {
    TQ_COMMAND_START_BYTE: 0xAB, TQ_ID_BLOCK_REQ: 0x31, TQ_STATUS_REQ: 0x33, TQ_METER_BLOCK_REQ: 0x34,
    TQ_CUR_ALARM_REQ: 0x35, TQ_CONFIG_BLOC_REQ: 0x36, TQ_BAT_TEST_REQ: 0x3B, TQ_LIMIT_BLOCK_REQ: 0x3C,
    TQ_TEST_RESULT_REQ: 0x3F, TQ_COMMAND_LIST_REQ: 0x40, TQ_OUT_MON_BLOCK_REQ: 0x41, TQ_COM_CAP_REQ: 0x42,
    TQ_UPS_TOP_DATA_REQ: 0x43, TQ_UPS_ON: 0x89, TQ_LOAD_OFF_RESTART: 0x8A, TQ_UPS_OFF: 0x8B,
    TQ_UPS_ON_TIME: 0x91, TQ_UPS_OFF_TIME: 0x93, TQ_SET_CONF_COMMAND: 0x95, TQ_SET_OUTLET_COMMAND: 0x97,
    TQ_SET_COM_COMMAND: 0x98, TQ_SET_POWER_STRATEGY: 0x9A, TQ_SET_REQ_ONLY_MODE: 0xA0, TQ_INIT_BAT_TEST: 0xB1,
    TQ_INIT_SYS_TEST: 0xB2
};

// First byte of the answer to a control command.
OSTRA.Result = { ACCEPTED: 0x31, NOT_IMPLEMENTED: 0x32, BUSY: 0x33, UNRECOGNISED: 0x34, OUT_OF_RANGE: 0x35,
                 INVALID: 0x36, ADJUSTED: 0x37 };

OSTRA.Status_block = {
    OS_ACINPUTFAILURE: 0xF0, OS_OUTPUTOVERLOAD: 0xE0, OS_RECTIFIEROVERLOAD: 0xD0, OS_AUTOCALIBRATION: 0x91,
    OS_INVERTERRAMPUP: 0x90, OS_SYNCINGTOBYPASS: 0x80, OS_RECTIFIERRAMPING: 0x70, OS_ONMAINTENANCEBYPASS: 0x64,
    OS_ONBUCKREDUCER: 0x63, OS_ONBOOSTSTEPUP: 0x62, OS_ONDOUBLEBOOST: 0x61, OS_ONBYPASS: 0x60,
    OS_HIGHEFFICIENYMODE: 0x51, OS_NORMALONLINE: 0x50, OS_UPSSUPPORTINGLOAD: 0x40, OS_UPSON: 0x30,
    OS_OUTLETSWITCHOPEN: 0x21, OS_OUTPUTBREAKEROPEN: 0x20, OS_MODULEFAILURE: 0x11, OS_UPSOFF: 0x10,
    TS_UTILITYPRESENT: 0x80, TS_RECTIFIERON: 0x40, TS_LOWBATTERY: 0x20, TS_INVERTERON: 0x10, TS_ONBATTERY: 0x08,
    TS_ONBYPASS: 0x04, TS_OUTPUTBREAKERCLOSED: 0x02, TS_BYPASSINSTALLED: 0x01,
    STS_DELAY_OFF_MIN: 0x01, STS_DELAY_OFF_PENDING: 0x02, STS_DELAY_ON_MIN: 0x04, STS_DELAY_ON_PENDING: 0x08,
    STS_DELAY_RST_PENDING: 0x10, STS_DELAY_OFF_SECS: 0x20, STS_DELAY_ON_SECS: 0x40
};

OSTRA.Outlet_state = { ON: 1, OFF: 2, ON_PENDING_OFF: 3, OFF_PENDING_ON: 4, UNKNOW: 5, RESERVED_UNKNOW: 6,
                       FAILED_ON: 7, FAILED_OFF: 8 };
OSTRA.Power_strategy = { HIGH_ALERT: 1, STANDARD: 2, ENABLE_HE: 3, FORCE_HE: 4 };
OSTRA.DORN_status = { CHARGING: 1, DISCHARGING: 2, FLOATING: 3, RESTING: 4, UNKNOW: 5 };
OSTRA.Ext_Limit_Data = [
    'EXT_NOMINPUTFREQ', 'EXT_NOMOUTPUTFREQ', 'EXT_LOWBATTERYMINUTES', 'EXT_MINIMUMINPUTVOLTAGE', 'EXT_BOOSTVOLTAGE',
    'EXT_BUCKVOLTAGE', 'EXT_MAXIMUMINPUTVOLTAGE', 'EXT_PRIMARYINPUTGOOD', 'EXT_SECONDARYINPUTGOOD',
    'EXT_UTILXFERDELAY', 'EXT_MINBATTCAPFORRETURN', 'EXT_MAXPERLOADFORSLEEP', 'EXT_ONSETDELAYFORSLEEP',
    'EXT_DEMANDINTERVAL', 'EXT_CONSUMPTIONPERIOD', 'EXT_OVERLOADTHRESHOLD', 'EXT_BATTERYTESTPERIOD',
    'EXT_REMAININGCAPACITYLIMIT', 'EXT_WIRINGFAULTDETECTION', 'EXT_FREQCONVERTERMODE', 'EXT_STARTONBATTERYENABLE',
    'EXT_FORCEDXFERENABLE', 'EXT_OUTOFTOLERANCEXFERENABLE', 'EXT_OVERLOADXFERENABLE', 'EXT_XFERONBYPASSENABLE',
    'EXT_ENERGYSAVING'
];
OSTRA.Phases_name = ['A', 'B', 'C', 'AB', 'BC', 'CA'];

// Name -> number.
OSTRA.Meter_ID = {};
OSTRA.Alarm_ID = {};
(function () {
    for (var m = 0; m < OSTRA_IDS.meters.length; m++) OSTRA.Meter_ID[OSTRA_IDS.meters[m]] = m;
    for (var a = 0; a < OSTRA_IDS.alarms.length; a++) OSTRA.Alarm_ID[OSTRA_IDS.alarms[a]] = a;
})();

// Topology codes of UPSs with a utility and a bypass input.
OSTRA.twoInputTopologies = [0x22, 0x2C, 0x32, 0x36, 0x3A, 0x3C, 0x3D, 0x42, 0x46, 0x4A, 0x4C, 0x4D, 0x52, 0x56,
                            0x5A, 0x5C, 0x5D, 0x62, 0x66, 0x6A, 0x6C, 0x6D, 0x222];

// The model family that reports a zero off-delay on its second segment while
// the first one is being stopped (recognised in "System.Description").
OSTRA.zeroDelayFamily = /\b5P\d{3,4}/;

// The authorisation sequence: four bytes, the setting "ostra.authorisation"
// as eight hex digits.
OSTRA.defaultAuthorisation = '5A4B53A5';
OSTRA.authorisation = function () {
    var text = typeof mainCfg != 'undefined' && mainCfg ? mainCfg.get('ostra.authorisation') : undefined;
    if (typeof text != 'string' || !/^[0-9A-Fa-f]{8}$/.test(text)) {
        if (text !== undefined) error('OSTRA', "ostra.authorisation '{0}' is not eight hex digits", text);
        text = OSTRA.defaultAuthorisation;
    }
    var bytes = [];
    for (var i = 0; i < 8; i += 2) bytes.push(parseInt(text.substr(i, 2), 16));
    return bytes;
};

// ---------------------------------------------------------------------------
// Frames, blocks and meter formats

// The one test of a transport's answer.
OSTRA.failed = function (answer) {
    return answer === null || answer === false || answer === '' || answer === undefined;
};

OSTRA.bytes = function (list) {
    if (typeof list == 'string') return list;
    var out = [];
    for (var i = 0; i < list.length; i++) out.push(String.fromCharCode(list[i] & 0xFF));
    return out.join('');
};

OSTRA.checksum_calc = function (frame) {
    var sum = 0;
    for (var i = 0; i < frame.length; i++) sum += frame.charCodeAt(i) & 0xFF;
    return (0x100 - (sum & 0xFF)) & 0xFF;
};

OSTRA.checksum_test = function (block) {
    if (block.length < 5) return false;
    var n = (block.charCodeAt(2) & 0xFF) + 5, sum = 0;
    if (block.length < n) return false;
    for (var i = 0; i < n; i++) sum += block.charCodeAt(i) & 0xFF;
    return (sum & 0xFF) === 0;
};

// A request frame: start byte, count, command bytes, checksum.
OSTRA.frame = function (command) {
    var body = '\xAB' + String.fromCharCode(command.length & 0xFF) + OSTRA.bytes(command);
    return body + String.fromCharCode(OSTRA.checksum_calc(body));
};

// Why a block header does not fit the command, or "" when it does. The
// probe 0xA0 takes any block number on a serial line, 1 over USB.
OSTRA.headerError = function (command, blockNumber, length, sequence, previous, usb) {
    var wanted = -1;
    if (command >= 0x31 && command <= 0x43) wanted = command - 0x30;
    else if (command == 0xA0) wanted = usb ? 0x01 : -1;
    else if (command >= 0x89) wanted = 0x09;
    if (wanted >= 0 && blockNumber != wanted) return S('Bad block number {0} for command {1}', blockNumber, hex(command));
    if (length < 1) return 'Empty block';
    if ((sequence & 0x07) != ((previous & 0x07) + 1)) return S('Not the right sequence received {0}', hex(sequence));
    return '';
};

// The data of an answer held whole in a buffer (a USB answer, blocks back
// to back), or false.
OSTRA.extractAnswer = function (command, buffer, usb) {
    var at = 0, previous = 0, data = [];
    while (at < buffer.length) {
        var left = buffer.length - at;
        if (left < 5) return false;
        var length = buffer.charCodeAt(at + 2) & 0xFF, sequence = buffer.charCodeAt(at + 3) & 0xFF;
        var problem = OSTRA.headerError(command, buffer.charCodeAt(at + 1) & 0xFF, length, sequence, previous, usb);
        if (!problem && left < length + 5) problem = 'Truncated block';
        if (!problem && !OSTRA.checksum_test(buffer.substr(at, length + 5))) problem = 'Checksum error';
        if (problem) {
            debug('OSTRA', '{0}:{1}', problem, dumpBin(buffer.substr(at, 16)));
            return false;
        }
        data.push(buffer.substr(at + 4, length));
        at += length + 5;
        previous = sequence;
        if (sequence & 0x80) return data.join('');
    }
    return data.length ? data.join('') : false;
};

// Little-endian numbers inside data.
OSTRA.u16 = function (data, at) {
    return (data.charCodeAt(at) & 0xFF) | ((data.charCodeAt(at + 1) & 0xFF) << 8);
};
OSTRA.s32 = function (data, at) {
    return ((data.charCodeAt(at) & 0xFF) | ((data.charCodeAt(at + 1) & 0xFF) << 8) |
            ((data.charCodeAt(at + 2) & 0xFF) << 16) | ((data.charCodeAt(at + 3) & 0xFF) << 24));
};

OSTRA.FLOAT_MAX = 3.4028234663852886e38;

// A meter's 4 bytes in its format: a number, NaN when the UPS sent a
// float that is not a number, "" when the format is not decodable.
OSTRA.decodeMeter = function (format, bytes) {
    if (!bytes || bytes.length < 4) return '';
    if (format == 0xF0 || format == 0xE2) return OSTRA.s32(bytes, 0);
    if (format >= 0xF1 && format <= 0xFF) return round(OSTRA.s32(bytes, 0) / Math.pow(2, format & 0x0F), 4);
    if (format >= 0x01 && format <= 0x97) {
        var view = new DataView(new ArrayBuffer(4));
        for (var i = 0; i < 4; i++) view.setUint8(i, bytes.charCodeAt(i) & 0xFF);
        var v = view.getFloat32(0, true);
        if (v !== v) return NaN;
        if (v === Infinity) return OSTRA.FLOAT_MAX;
        if (v === -Infinity) return -OSTRA.FLOAT_MAX;
        return round(v, 4);
    }
    // 0xE0 (a date) and 0xE1 (a time) feed no status object.
    return '';
};

// Trailing spaces and NULs off.
OSTRA.trimText = function (text) {
    return String(text).replace(/[ \x00]+$/, '');
};

// The serial number of a configuration block: letters, digits and
// underscores of bytes 64-79.
OSTRA.serialNumber = function (config) {
    if (!config || config.length < 65) return '';
    return OSTRA.trimText(config.substr(64, 16)).replace(/[^A-Za-z0-9_]/g, '');
};

// The identification block, or null when it is too short for what it announces.
OSTRA.parseIdBlock = function (block) {
    var at = 0, n = block.length;
    function byte() {
        if (at >= n) throw new RangeError('short');
        return block.charCodeAt(at++) & 0xFF;
    }
    function take(count) {
        if (at + count > n) throw new RangeError('short');
        var s = block.substr(at, count);
        at += count;
        return s;
    }
    try {
        var id = { firmware: [] };
        var processors = byte();
        for (var p = 0; p < processors; p++) id.firmware.push(byte() + '.' + byte());
        var rating = byte();
        if (rating) {
            id.rating = rating * 1000;
        } else {
            var r = take(2);
            id.rating = OSTRA.u16(r, 0) * 50;
        }
        id.phases = byte();
        byte();                                     // phase angle
        id.model = OSTRA.trimText(take(byte()));
        id.meterMap = take(byte());
        id.alarmMap = take(byte());
        return id;
    } catch (e) {
        return null;
    }
};

// ---------------------------------------------------------------------------
// The layer

OSTRA.prototype.command_request = function (command) {
    var d = this.device;
    if (!d.connected) {
        trace('OSTRA', "Device '{0}' is not connected", d.id || d.fileName);
        return '';
    }
    try {
        return d.connection.command_sequence(d, command);
    } catch (e) {
        throw new Error(S('Unable to send request {0} to device {1} -> {2}', dumpBin(OSTRA.bytes(command)),
                          d.id || d.fileName, e && e.message !== undefined ? e.message : e));
    }
};

OSTRA.prototype.send_request = function (command) {
    var d = this.device;
    if (!d.connected) return false;
    try {
        return !!d.connection.send_command(d, command);
    } catch (e) {
        throw new Error(S('Unable to send request {0} to device {1} -> {2}', dumpBin(OSTRA.bytes(command)),
                          d.id || d.fileName, e && e.message !== undefined ? e.message : e));
    }
};

// The authorisation frame, then the wait the UPS needs before it takes a
// control command (at least 0.25 s; it keeps the authorisation 16 s).
OSTRA.prototype.authorise = function () {
    var sent = this.send_request(OSTRA.authorisation());
    System.sleep(1000);
    return sent;
};

// A block that could not be read: traced, and the operation fails.
OSTRA.prototype.blockError = function (name) {
    trace('OSTRA', "Error during reading {0} block of '{1}'", name, this.device.id);
    return false;
};

OSTRA.prototype.isCommandAvailable = function (code) {
    return this.ostra_command_list_available.indexOf(';' + code + ';') >= 0;
};

OSTRA.prototype.open = function () {
    var d = this.device;
    if (!d.connected) d.connected = !!d.connection.open(d);
    var config = d.connected ? this.command_request([0x36]) : '';
    if (OSTRA.failed(config)) {
        this.close();
        trace('OSTRA', 'Error during reading config block');
        return false;
    }
    this.ostra_config_block = config;
    var name = OSTRA.serialNumber(config);
    if (!name) {
        var block = this.command_request([0x31]);
        var id = OSTRA.failed(block) ? null : OSTRA.parseIdBlock(block);
        if (!id) {
            this.close();
            trace('OSTRA', 'Error during reading ID block');
            return false;
        }
        name = id.model;
    }
    d.id = name.replace(/ /g, '');
    if (!d.connected || !d.id) {
        this.close();
        return false;
    }
    return true;
};

OSTRA.prototype.close = function () {
    var d = this.device;
    try {
        if (d.connection) d.connection.close(d);
    } catch (e) {
        error('OSTRA', "close of '{0}': {1}", d.id, e);
    }
    d.connected = false;
};

OSTRA.prototype.set = function (node, object, value) {
    NodeManager.set(node, object, value);
};

OSTRA.prototype.init = function (node) {
    var d = this.device, layer = this, data = this.data, block;
    var codes = [];
    block = this.command_request([0x40]);
    if (!OSTRA.failed(block) && block.length >= 2) {
        var k = block.charCodeAt(0) & 0xFF;
        for (var c = 0; c < k && 2 + c < block.length; c++) codes.push(block.charCodeAt(2 + c) & 0xFF);
    } else {
        trace('OSTRA', 'No command list block');
        for (var name in OSTRA.Command_list) {
            if (name != 'TQ_COMMAND_START_BYTE') codes.push(OSTRA.Command_list[name]);
        }
    }
    this.ostra_command_list_available = ';' + codes.join(';') + ';';

    var serial = '';
    if (this.isCommandAvailable(0x36)) {
        block = this.command_request([0x36]);
        if (OSTRA.failed(block) || block.length < 18) return this.blockError('config');
        this.ostra_config_block = block;
        this.set(node, 'UPS.Flow[4].ConfigVoltage', OSTRA.u16(block, 8));
        this.set(node, 'UPS.Flow[4].ConfigFrequency', OSTRA.u16(block, 10));
        data.status_block_mask = OSTRA.u16(block, 16);
        serial = OSTRA.serialNumber(block);
    }
    if (this.isCommandAvailable(0x31)) {
        block = this.command_request([0x31]);
        var id = OSTRA.failed(block) ? null : OSTRA.parseIdBlock(block);
        if (!id) return this.blockError('ID');
        this.idBlock = block;
        data.nominalApparentPower = id.rating;
        this.set(node, 'UPS.Flow[4].ConfigApparentPower', id.rating);
        data.nb_output_phase = id.phases || 1;
        this.set(node, 'System.Description', id.model);
        this.set(node, 'System.CommunicationDescription', S('{0} device', this.mode == 'OSTRA_USB' ? 'USB' : 'RS-232'));
        this.set(node, 'System.Name', id.model);
        this.set(node, 'System.SerialNumber', serial);
        this.buildMeterMap(id.meterMap);
        this.buildAlarmMap(id.alarmMap);
    }
    if (this.isCommandAvailable(0x43)) {
        block = this.command_request([0x43]);
        if (OSTRA.failed(block) || block.length < 2) return this.blockError('topology');
        var t = OSTRA.u16(block, 0);
        this.set(node, 'UPS.PowerConverter.Input[2].FlowID', OSTRA.twoInputTopologies.indexOf(t) >= 0 ? 2 : 1);
        data.nb_input_phase = (t & 0x0C) >> 2 || data.nb_output_phase;
        this.set(node, 'UPS.PowerConverter.ConverterType', t == 0x10 || (t & 0xFFF0) == 0x20 ? 1 : 2);
    } else {
        var has = function (m) { return layer.hasMeter(m); };
        data.nb_input_phase = 1 + (has('MID_PHASEB_INPUTVOLTS') || has('MID_AB_INPUTVOLTS') ? 1 : 0) +
                              (has('MID_PHASEC_INPUTVOLTS') || has('MID_BC_INPUTVOLTS') ? 1 : 0);
        var three = data.nb_input_phase == 3;
        this.set(node, 'UPS.PowerConverter.Input[2].FlowID', three ? 2 : 1);
        this.set(node, 'UPS.PowerConverter.ConverterType', three ? 2 : 1);
    }
    if (this.isCommandAvailable(0x3C)) {
        block = this.command_request([0x3C]);
        if (OSTRA.failed(block) || block.length < 6) return this.blockError('limits');
        data.nominalActivePower = OSTRA.u16(block, 4) * 50;
        this.set(node, 'UPS.Flow[4].ConfigActivePower', data.nominalActivePower);
        if (block.length > 31) {
            var count = block.charCodeAt(31) & 0xFF;
            for (var e = 0; e < count && 32 + e * 3 + 3 <= block.length; e++) {
                var at = 32 + e * 3;
                if ((block.charCodeAt(at) & 0xFF) != 17) continue;
                // A limit in minutes of run time: published in seconds as a
                // run-time limit, never under a percentage name.
                var seconds = OSTRA.u16(block, at + 1) * 60;
                this.set(node, 'System.RunTimeToEmptyLimit', seconds);
                this.set(node, 'UPS.OutletSystem.Outlet[2].RunTimeToEmptyLimit', seconds);
                this.set(node, 'UPS.OutletSystem.Outlet[3].RunTimeToEmptyLimit', seconds);
            }
        }
    }
    return !!d.connected;
};

// Present meters get consecutive 4-byte places in the meter block.
OSTRA.prototype.buildMeterMap = function (map) {
    var m = map.length, offset = 0, max = Math.min(OSTRA_IDS.meters.length, m);
    this.ostra_meter_map = {};
    for (var i = 0; i < OSTRA_IDS.meters.length; i++) {
        var format = i < max ? map.charCodeAt(i) & 0xFF : 0;
        this.ostra_meter_map[OSTRA_IDS.meters[i]] = { format: format, meter_block_index: format ? offset : -1 };
        if (format) offset += 4;
    }
    this.data.nb_meters = offset / 4;
    this.data.nb_meters_max = max;
};

// Alarm n is bit n % 8 of byte n / 8; present alarms get consecutive bytes
// of the alarm block.
OSTRA.prototype.buildAlarmMap = function (map) {
    var max = Math.min(OSTRA_IDS.alarms.length, 8 * map.length), position = 0;
    this.ostra_alarm_map = {};
    for (var i = 0; i < OSTRA_IDS.alarms.length; i++) {
        var present = i < max && ((map.charCodeAt(i >> 3) >> (i & 7)) & 1);
        this.ostra_alarm_map[OSTRA_IDS.alarms[i]] = { alarm_block_index: present ? position++ : -1 };
    }
    this.data.nb_alarms = position;
    this.data.nb_alarms_max = max;
};

OSTRA.prototype.hasMeter = function (name) {
    var m = hasOwn(this.ostra_meter_map, name) ? this.ostra_meter_map[name] : null;
    return !!m && m.meter_block_index >= 0;
};

// The decoded meter (NaN and "" included), or undefined when absent.
OSTRA.prototype.meterReading = function (name) {
    if (!this.hasMeter(name)) return undefined;
    var m = this.ostra_meter_map[name];
    return OSTRA.decodeMeter(m.format, this.ostra_meter_value.substr(m.meter_block_index, 4));
};

OSTRA.prototype.get_meter_value = function (name) {
    var v = this.meterReading(name);
    return typeof v == 'number' && v === v ? round(v, 2) : false;
};

OSTRA.prototype.get_meters = function (node, objects) {
    if (this.data.nb_meters > 0) {
        var block = this.command_request([0x34]);
        if (OSTRA.failed(block)) return false;
        // Short of a meter the map announces: not this UPS's meter block.
        if (block.length < this.data.nb_meters * 4) return this.blockError('meter');
        this.ostra_meter_value = block;
    }
    for (var i = 0; i < objects.length; i++) {
        var entry = objects[i];
        if (entry.cond && !entry.cond(node, this)) continue;
        if (typeof entry.ostra_id == 'function') {
            var computed = entry.ostra_id(this, node);
            if (typeof computed == 'number' && isFinite(computed)) this.set(node, entry.name, round(computed, 2));
            continue;
        }
        var names = entry.ostra_id.split(',');
        for (var k = 0; k < names.length; k++) {
            var v = this.meterReading(names[k]);
            if (v === undefined) continue;
            // An undecodable or not-a-number reading publishes nothing.
            if (typeof v != 'number' || v !== v) break;
            if (entry.op) v = entry.op(node, v);
            if (typeof v == 'number' && v === v) this.set(node, entry.name, round(v, 2));
            break;
        }
    }
    return true;
};

// Evaluates one alarm-table entry on the blocks last read.
OSTRA.prototype.evaluateAlarm = function (node, entry, battery) {
    var active = entry.alarm_value, inactive = active == 1 ? 0 : 1;
    var status = this.ostra_status_value;
    if (typeof entry.ostra_block == 'function') {
        entry.ostra_block(this, node);
    } else if (entry.ostra_block == 'alarm_block') {
        var names = entry.ostra_id ? entry.ostra_id.split(',') : [], supported = false;
        for (var i = 0; i < names.length; i++) {
            var a = hasOwn(this.ostra_alarm_map, names[i]) ? this.ostra_alarm_map[names[i]] : null;
            if (!a || a.alarm_block_index < 0) continue;
            supported = true;
            if (this.alarmBlock.charCodeAt(a.alarm_block_index) & 0xFF) {
                this.set(node, entry.name, active);
                return;
            }
        }
        if (supported) this.set(node, entry.name, inactive);
    } else if (entry.ostra_block == 'battery_block') {
        if (!battery) return;
        var state = battery.state;
        if (entry.name == 'UPS.PowerSummary.PresentStatus.Charging') this.set(node, entry.name, state == 1 || state == 3 ? 1 : 0);
        else if (entry.name == 'UPS.PowerSummary.PresentStatus.Discharging') this.set(node, entry.name, state == 2 ? 1 : 0);
        else if (entry.name == 'UPS.BatterySystem.Charger.PresentStatus.Floating') this.set(node, entry.name, state == 3 ? 1 : 0);
        else trace('OSTRA', 'Error DORN status: {0} not managed', entry.name);
    } else if (entry.ostra_block == 'status_block' && status.length >= 2) {
        if (entry.type == 'topology') {
            var bit = OSTRA.Status_block[entry.mask];
            if (this.data.status_block_mask & bit)
                this.set(node, entry.name, status.charCodeAt(1) & bit ? active : inactive);
        } else if (entry.type == 'overall') {
            var overall = status.charCodeAt(0) & 0xFF, values = entry.value.split(','), hit = false;
            for (var v = 0; v < values.length; v++) hit = hit || OSTRA.Status_block[values[v]] === overall;
            this.set(node, entry.name, hit ? active : inactive);
        }
    }
};

// The main battery's state from the battery block, or null when unusable.
OSTRA.batteryState = function (block) {
    if (OSTRA.failed(block) || block.length < 19) return null;
    var b = block.charCodeAt(18) & 0xFF;
    if (block.length < 18 + b + 3) return null;
    var entries = block.charCodeAt(18 + b + 1) & 0xFF, state = block.charCodeAt(18 + b + 2) & 0xFF;
    return entries >= 1 && state != 5 ? { state: state } : null;
};

OSTRA.prototype.get_alarms = function (node, alarms) {
    var block;
    this.alarmBlock = '';
    if (this.data.nb_alarms > 0) {
        block = this.command_request([0x35]);
        if (OSTRA.failed(block)) return false;
        if (block.length < this.data.nb_alarms) return this.blockError('alarm');
        this.alarmBlock = block;
    }
    block = this.command_request([0x33]);
    if (OSTRA.failed(block)) return false;
    this.ostra_status_value = block;
    var battery = null;
    if (this.isCommandAvailable(0x3B)) {
        block = this.command_request([0x3B]);
        if (OSTRA.failed(block)) return false;
        battery = OSTRA.batteryState(block);
    }
    for (var i = 0; i < alarms.length; i++) this.evaluateAlarm(node, alarms[i], battery);
    if (!battery) this.dischargingFromAlarms(node);
    return true;
};

// Without a usable battery state, charging follows the on-battery alarm.
OSTRA.prototype.dischargingFromAlarms = function (node) {
    if (!hasOwn(node.status, 'System.PresentStatus.Discharging')) return;
    var d = node.status['System.PresentStatus.Discharging'];
    this.set(node, 'UPS.PowerSummary.PresentStatus.Discharging', d);
    this.set(node, 'UPS.PowerSummary.PresentStatus.Charging', d == 0 ? 1 : 0);
    this.set(node, 'UPS.BatterySystem.Charger.PresentStatus.Floating', 0);
};

// The fast read: the main status block alone (and the alarm block when the
// utility state comes from there), then the entries fed by them.
OSTRA.prototype.get_status = function (node, alarms) {
    var block = this.command_request([0x33]);
    if (OSTRA.failed(block)) return false;
    this.ostra_status_value = block;
    var fromAlarms = !(this.data.status_block_mask & OSTRA.Status_block.TS_UTILITYPRESENT) && this.data.nb_alarms > 0;
    if (fromAlarms) {
        block = this.command_request([0x35]);
        if (OSTRA.failed(block)) return false;
        if (block.length < this.data.nb_alarms) return this.blockError('alarm');
        this.alarmBlock = block;
    }
    for (var i = 0; i < alarms.length; i++) {
        var entry = alarms[i];
        if (entry.ostra_block == 'status_block' || (fromAlarms && entry.ostra_block == 'alarm_block') ||
            entry.fast) this.evaluateAlarm(node, entry, null);
    }
    return true;
};

// A BCD date (byte 0 unused, then year from 2000, month, day, hour,
// minute), local time, as whole seconds from now; 0 when past.
OSTRA.bcdDelay = function (data, at) {
    function bcd(k) {
        var b = data.charCodeAt(at + k) & 0xFF;
        return (b >> 4) * 10 + (b & 0x0F);
    }
    var when = new Date(2000 + bcd(1), bcd(2) - 1, bcd(3), bcd(4), bcd(5)).getTime();
    return Math.max(0, Math.floor((when - new Date().getTime()) / 1000));
};

OSTRA.prototype.getOutputState = function (node) {
    var S_ = OSTRA.Status_block, block, settled = {}, offDelay = {}, outlets = 0;
    var outletName = function (n, what) { return S('UPS.OutletSystem.Outlet[{0}].{1}', n, what); };
    var monitor = this.isCommandAvailable(0x41);
    if (monitor) {
        block = this.command_request([0x41]);
        if (OSTRA.failed(block) || block.length < 2) return this.blockError('outlet monitor');
        this.data.nb_outlet = block.charCodeAt(0) & 0xFF;
        var size = block.charCodeAt(1) & 0xFF;
        for (var k = 0; k < this.data.nb_outlet && 2 + k * size + 6 <= block.length; k++) {
            var at = 2 + k * size, n = k + 2, state = block.charCodeAt(at + 1) & 0xFF, O = OSTRA.Outlet_state;
            this.set(node, outletName(n, 'PresentStatus.Switchable'), 1);
            if (state == O.ON || state == O.FAILED_ON || state == O.ON_PENDING_OFF) {
                this.set(node, outletName(n, 'PresentStatus.SwitchOnOff'), 1);
                settled[n] = true;
            } else if (state == O.OFF || state == O.FAILED_OFF || state == O.OFF_PENDING_ON) {
                this.set(node, outletName(n, 'PresentStatus.SwitchOnOff'), 0);
                settled[n] = true;
            }
            this.set(node, outletName(n, 'ShutdownTimer'), OSTRA.u16(block, at + 2));
            this.set(node, outletName(n, 'StartupTimer'), OSTRA.u16(block, at + 4));
        }
    }
    if (!this.ostra_status_value) {
        block = this.command_request([0x33]);
        if (OSTRA.failed(block)) return false;
        this.ostra_status_value = block;
    }
    var main = this.ostra_status_value.length;
    if (!(main > 4 && main < 20)) {
        for (var segment = 1; segment <= 2; segment++) {
            block = this.command_request([0x33, segment]);
            if (OSTRA.failed(block)) return this.blockError('segment status');
            if (block.length < 20) continue;
            outlets++;
            var o = segment + 1, overall = block.charCodeAt(0) & 0xFF, flags = block.charCodeAt(4) & 0xFF;
            var switchOnOff = function (v) {
                if (settled[o]) return;
                this.set(node, outletName(o, 'PresentStatus.Switchable'), 1);
                this.set(node, outletName(o, 'PresentStatus.SwitchOnOff'), v);
            };
            if (overall == 0x30 || overall == 0x50 || overall == 0x40) switchOnOff.call(this, 1);
            else if ((overall & 0xF0) == 0x10 || (overall & 0xF0) == 0x20) switchOnOff.call(this, 0);
            var off = -1, unit = flags & S_.STS_DELAY_OFF_SECS ? 1 : 60;
            if (flags & S_.STS_DELAY_OFF_PENDING) {
                switchOnOff.call(this, 1);
                off = flags & S_.STS_DELAY_OFF_MIN ? OSTRA.u16(block, 11) * unit : OSTRA.bcdDelay(block, 11);
            } else if (flags & S_.STS_DELAY_RST_PENDING) {
                switchOnOff.call(this, 1);
                off = OSTRA.u16(block, 17);
            }
            offDelay[o] = off;
            var zeroFiltered = off === 0 && o == 3 && OSTRA.zeroDelayFamily.test(String(node.status['System.Description'] || ''));
            if (!zeroFiltered) this.set(node, outletName(o, 'DelayBeforeShutdown'), off);
            var on = -1, onUnit = flags & S_.STS_DELAY_ON_SECS ? 1 : 60;
            if (flags & S_.STS_DELAY_ON_PENDING) {
                switchOnOff.call(this, 0);
                on = flags & S_.STS_DELAY_ON_MIN ? OSTRA.u16(block, 5) * onUnit : OSTRA.bcdDelay(block, 5);
            }
            this.set(node, outletName(o, 'DelayBeforeStartup'), on);
        }
    }
    if (!monitor) this.data.nb_outlet = outlets;
    var caps = node.data.shutdownCapabilities || (node.data.shutdownCapabilities = {});
    if (!this.data.nb_outlet) {
        caps.loadSegmentList = [1];
        this.set(node, 'UPS.OutletSystem.Outlet[1].OutletID', 1);
        var switchable = this.isCommandAvailable(0x8A) || this.isCommandAvailable(0x89) || this.isCommandAvailable(0x8B);
        this.set(node, 'UPS.OutletSystem.Outlet[1].PresentStatus.Switchable', switchable ? 1 : 0);
        var now = Math.floor(new Date().getTime() / 1000), date = node.data.shutdownDate;
        this.set(node, 'UPS.PowerSummary.DelayBeforeShutdown', date > now ? date - now : -1);
    } else {
        caps.loadSegmentList = [];
        for (var s = 1; s <= this.data.nb_outlet + 1; s++) caps.loadSegmentList.push(s);
        var known = hasOwn(offDelay, 2) && hasOwn(offDelay, 3) && offDelay[2] != -1 && offDelay[3] != -1;
        this.set(node, 'UPS.PowerSummary.DelayBeforeShutdown', known ? Math.max(offDelay[2], offDelay[3]) : -1);
    }
    return true;
};

// ---------------------------------------------------------------------------
// Derived values: a number, or false when it cannot be computed

OSTRA.phaseMeter = function (kind, p) {
    return S('MID_PHASE{0}_{1}', ['A', 'A', 'B', 'C'][p], kind);
};

OSTRA.prototype.getOutputVoltagePhase = function (node, p) {
    if (p > this.data.nb_output_phase) return false;
    var v = this.get_meter_value(OSTRA.phaseMeter('OUTPUTVOLTS', p));
    return v !== false ? v : this.get_meter_value('MID_AB_OUTPUTVOLTS');
};

OSTRA.prototype.getOutputApparentPower = function (node) {
    var va = this.get_meter_value('MID_OUTPUTVA');
    if (va !== false) return va;
    var sum = 0, any = false;
    for (var p = 1; p <= this.data.nb_output_phase && p <= 3; p++) {
        var phase = this.getOutputApparentPowerPhase(node, p);
        if (phase === false) continue;
        sum += phase;
        any = true;
    }
    return any ? round(sum, 2) : false;
};

OSTRA.prototype.getOutputApparentPowerPhase = function (node, p) {
    if (p > this.data.nb_output_phase) return false;
    var current = this.get_meter_value(OSTRA.phaseMeter('LOADCURRENT', p));
    var volts = this.getOutputVoltagePhase(node, p);
    return current === false || volts === false ? false : current * volts;
};

OSTRA.prototype.getOutputActivePowerPhase = function (node, p) {
    if (p > this.data.nb_output_phase) return false;
    return this.get_meter_value(p === 0 ? 'MID_OUTPUTWATTS' : OSTRA.phaseMeter('OUTPUTWATTS', p));
};

// On a three-phase UPS the whole load is the most loaded phase's, so an
// overload of any phase shows.
OSTRA.prototype.getPercentLoad = function (node) {
    if (this.data.nb_output_phase > 1) {
        var most = false;
        for (var p = 1; p <= this.data.nb_output_phase && p <= 3; p++) {
            var v = this.getPercentLoadPhase(node, p);
            if (v !== false && (most === false || v > most)) most = v;
        }
        if (most !== false) return most;
    }
    return this.getPercentLoadPhase(node, 0);
};

OSTRA.prototype.getPercentLoadPhase = function (node, p) {
    var d = this.data, phases = d.nb_output_phase;
    if (p > phases) return false;
    var meter = this.get_meter_value(OSTRA.phaseMeter('PERCENTLOAD', p));
    if (meter !== false) return Math.round(meter);
    var whole = p === 0 || phases == 1, percent = false, va, watts;
    if (whole) {
        va = this.getOutputApparentPower(node);
    } else {
        var current = this.get_meter_value(OSTRA.phaseMeter('LOADCURRENT', p));
        var volts = this.getOutputVoltagePhase(node, p);
        va = current === false || volts === false ? false : current * volts * phases;
    }
    if (va !== false && d.nominalApparentPower > 0) percent = va * 100 / d.nominalApparentPower;
    if (d.nominalActivePower > 0) {
        watts = this.getOutputActivePowerPhase(node, p);
        // A phase carries a share of the rating, as with the apparent power.
        if (watts !== false && !whole) watts *= phases;
        if (watts !== false) {
            var byWatts = watts * 100 / d.nominalActivePower;
            if (percent === false || byWatts > percent) percent = byWatts;
        }
    }
    return percent === false ? false : Math.round(percent);
};

// ---------------------------------------------------------------------------
// Derived alarms, called from the driver's alarm table

OSTRA.prototype.setEnergySavingMode = function (node) {
    var overall = this.ostra_status_value ? this.ostra_status_value.charCodeAt(0) & 0xFF : -1;
    var value = overall == OSTRA.Status_block.OS_HIGHEFFICIENYMODE ? 1 : 0;
    if (overall == OSTRA.Status_block.OS_ONBYPASS && node.status['UPS.PowerConverter.Input[2].PresentStatus.Used'] != 1 &&
        this.isCommandAvailable(0x9A)) {
        this.authorise();
        var answer = this.command_request([0x9A, 0x00]);
        if (!OSTRA.failed(answer) && answer.length > 3) {
            var strategy = answer.charCodeAt(3) & 0xFF;
            if (strategy == OSTRA.Power_strategy.ENABLE_HE || strategy == OSTRA.Power_strategy.FORCE_HE) value = 1;
        }
    }
    var name = 'UPS.PowerConverter.Input[5].PresentStatus.Used';
    if (hasOwn(node.status, name) || value == 1) this.set(node, name, value);
};

OSTRA.prototype.setOutputGood = function (node) {
    var volts = this.getOutputVoltagePhase(node, 1);
    // Readings under 10 V are noise of an output that is off.
    if (volts !== false) this.set(node, 'UPS.PowerSummary.PresentStatus.Good', volts >= 10 ? 1 : 0);
    else if (hasOwn(node.status, 'System.PresentStatus.Good'))
        this.set(node, 'UPS.PowerSummary.PresentStatus.Good', node.status['System.PresentStatus.Good']);
};

OSTRA.prototype.setUtilityState = function (node) {
    var name = 'UPS.PowerSummary.PresentStatus.ACPresent';
    if (hasOwn(node.status, 'System.PresentStatus.ACPresent')) this.set(node, name, node.status['System.PresentStatus.ACPresent']);
    else if (hasOwn(node.status, 'System.PresentStatus.ACPresent2')) this.set(node, name, node.status['System.PresentStatus.ACPresent2']);
};
