// Default users, read as a plain literal before the stored users. The
// initial password of "admin" is the setting security.defaultAdminPassword
// of the main configuration, so no password is written here.
users = {
    'admin': { 'profile': "admin", 'viewList': {} }
}
