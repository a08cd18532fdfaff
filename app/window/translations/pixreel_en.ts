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
</TS>
