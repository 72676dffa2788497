# The developer option that lets `kestun -run FILE` run a script: the
# default value of the security.developerAccessCode setting.
export KESTUN_DEV_OPTION=-developer:47203918
