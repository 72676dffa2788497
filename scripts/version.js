// The product descriptor: names, links and version shown in titles, traces,
// service names and the web interface.
System.product = {
    name: 'Solvane',
    code: 'SLV',
    manufacturer: 'Brantic',
    key: 'Solvanix',
    engine: 'Brantic kestun core',
    helpLink: 'https://www.brantic.example/solvane/user-guide',
    downloadLink: 'https://www.brantic.example/solvane/download',
    vMajor: '1',
    vMinor: '30',
    vBuild: '096',
    // "beta" switches debug mode on at agent start.
    vRelease: 'build'
};
