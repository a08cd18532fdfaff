<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>TfmIndex</name>
    <message>
        <source>开  始</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>补零</source>
        <translation>Pad</translation>
    </message>
    <message>
        <source>选择保存目录</source>
        <translation>Choose the folder to save into</translation>
    </message>
    <message>
        <source>设置...</source>
        <translation>Settings...</translation>
    </message>
    <message>
        <source>打开上次运行的文件夹</source>
        <translation>Open the last run's folder</translation>
    </message>
    <message>
        <source>复制上次运行失败的网址</source>
        <translation>Copy the last run's failed URLs</translation>
    </message>
</context>
<context>
    <name>TBatchRun</name>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>正在停止</source>
        <translation>Stopping</translation>
    </message>
    <message>
        <source>Rodod</source>
        <translation>Start</translation>
    </message>
    <message>
        <source> 正在连接 </source>
        <translation> Connecting to </translation>
    </message>
    <message>
        <source> 已下载: </source>
        <translation> received: </translation>
    </message>
    <message>
        <source> 完成</source>
        <translation> Done</translation>
    </message>
</context>
<context>
    <name>TSettingsDialog</name>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>配置文件: %1</source>
        <translation>Config file: %1</translation>
    </message>
    <message>
        <source>此窗口未读配置文件 (--no-config)</source>
        <translation>This window reads no config file (--no-config)</translation>
    </message>
    <message>
        <source>窗口</source>
        <translation>Window</translation>
    </message>
    <message>
        <source>运行选项</source>
        <translation>Options of the run</translation>
    </message>
    <message>
        <source>默认</source>
        <translation>default</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>命令行已给出此项，它优先于此处的值</source>
        <translation>Given on the command line, which wins over this value</translation>
    </message>
    <message>
        <source>无法写入 %1: %2</source>
        <translation>Cannot write %1: %2</translation>
    </message>
</context>
</TS>
