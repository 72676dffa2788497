// Packaging script for `kestun -package NAME -path FOLDER`: the running
// executable without its archive, followed by a new archive of FOLDER's
// application tree and the modules built beside the executable. It packs
// what the build's packer packs, under the same names and module tags.
var Packager = {
    fileList: function (folder) {
        var list = {};
        list[folder + '/scripts/*'] = { dst: 'scripts', recurse: true, module: 'kestun' };
        list[folder + '/html/*'] = { dst: 'html', recurse: true, module: 'kestun' };
        list[folder + '/bin/*'] = { dst: 'bin', recurse: true, module: 'bin' };
        list[folder + '/configs/*'] = { dst: 'configs', recurse: true, module: 'user' };
        list['bin/*' + System.dll] = { dst: 'bin', module: 'bin' };
        return list;
    },

    makePkg: function (folder, name) {
        if (!folder || !name) throw new Error('Usage: -package <package file> -path <source folder>');
        if (!File.createPackage(Packager.fileList(folder), name))
            throw new Error(S("Unable to create package '{0}'", name));
        echo("Package '{0}' created from '{1}'", name, folder);
    }
};
