// Event categories of the event manager, in the order an event lists them.
// Read as data, never run. An entry fires for an event whose object is one
// of its `objectList`, or, with `checkEvent`, when the event manager's check
// of that name answers true ("always" is the only one).
eventCategories = {
    '#all': { 'label': "/Events/All", 'checkEvent': "always" },
    '#alarmEvents': {
        'label': "/Events/AlarmEvents",
        'objectList': [
            "UPS.PowerSummary.PresentStatus.ACPresent",
            "System.CommunicationLost",
            "System.PresentStatus.CommunicationError",
            "UPS.PowerSummary.PresentStatus.ShutdownImminent",
            "UPS.PowerSummary.PresentStatus.BelowRemainingCapacityLimit",
            "UPS.PowerSummary.PresentStatus.InternalFailure",
            "UPS.PowerSummary.PresentStatus.Overload",
            "UPS.PowerSummary.PresentStatus.Good",
            "UPS.OutletSystem.Outlet[2].PresentStatus.SwitchOnOff",
            "UPS.OutletSystem.Outlet[3].PresentStatus.SwitchOnOff",
            "UPS.PowerSummary.PresentStatus.NeedReplacement",
            "UPS.PowerConverter.Input[2].PresentStatus.Used",
            "UPS.PowerConverter.Input[4].PresentStatus.Used",
            "UPS.PowerModule.PresentStatus.RedundancyLost",
            "UPS.PowerModule.PresentStatus.ProtectionLost",
            "System.PresentStatus.RedundancyLost",
            "System.PresentStatus.ProtectionLost"
        ]
    },
    '#shutdownEvents': {
        'label': "/Events/ShutdownEvents",
        'objectList': [
            "UPS.PowerSummary.PresentStatus.ACPresent",
            "UPS.PowerSummary.PresentStatus.BelowRemainingCapacityLimit",
            "UPS.PowerSummary.PresentStatus.ShutdownImminent",
            "Local.RunTimeToShutdown"
        ]
    },
    '#powerEvents': {
        'label': "/Events/PowerEvents",
        'objectList': [
            "System.PercentLoad",
            "System.ApparentPower",
            "System.ActivePower",
            "UPS.PowerConverter.Output.PowerFactor",
            "System.Overload[1].PresentStatus.OverThreshold"
        ]
    },
    '#measures': {
        'label': "/Events/Measures",
        'objectList': [
            "System.PercentLoad",
            "UPS.PowerSummary.RemainingCapacity",
            "UPS.PowerSummary.RunTimeToEmpty",
            "UPS.PowerConverter.Input[1].Voltage",
            "UPS.PowerConverter.Input[1].Current",
            "UPS.PowerConverter.Input[1].Frequency",
            "UPS.PowerConverter.Input[2].Voltage",
            "UPS.PowerConverter.Input[2].Current",
            "UPS.PowerConverter.Input[2].Frequency",
            "UPS.PowerConverter.Output.Voltage",
            "UPS.PowerConverter.Output.Current",
            "UPS.PowerConverter.Output.Frequency",
            "System.ApparentPower",
            "System.ActivePower",
            "UPS.PowerConverter.Output.PowerFactor"
        ]
    }
};
