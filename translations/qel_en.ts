<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>CAutoEqDlg</name>
    <message>
        <source>目标曲线:</source>
        <translation>Target curve:</translation>
    </message>
    <message>
        <source>平直</source>
        <translation>Flat</translation>
    </message>
    <message>
        <source>选择目标曲线</source>
        <translation>Choose a target curve</translation>
    </message>
    <message>
        <source>目标曲线 (*.txt *.frd *.csv);;所有文件 (*)</source>
        <translation>Target curves (*.txt *.frd *.csv);;All files (*)</translation>
    </message>
    <message>
        <source>斜率 (dB/倍频程):</source>
        <translation>Slope (dB/octave):</translation>
    </message>
    <message>
        <source>目标曲线 %1: %2</source>
        <translation>Target curve %1: %2</translation>
    </message>
    <message>
        <source>最大衰减 (dB):</source>
        <translation>Largest cut (dB):</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>正在拟合...</source>
        <translation>Fitting...</translation>
    </message>
    <message>
        <source>自动均衡</source>
        <translation>Automatic EQ</translation>
    </message>
    <message>
        <source>范围 (Hz):</source>
        <translation>Range (Hz):</translation>
    </message>
    <message>
        <source>目标电平 (dB):</source>
        <translation>Target level (dB):</translation>
    </message>
    <message>
        <source>固定</source>
        <translation>Fixed</translation>
    </message>
    <message>
        <source>最大提升 (dB):</source>
        <translation>Largest boost (dB):</translation>
    </message>
    <message>
        <source>拟合</source>
        <translation>Fit</translation>
    </message>
    <message>
        <source>应用</source>
        <translation>Apply</translation>
    </message>
    <message>
        <source>均衡前</source>
        <translation>Before</translation>
    </message>
    <message>
        <source>均衡后</source>
        <translation>After</translation>
    </message>
    <message>
        <source>目标</source>
        <translation>Target</translation>
    </message>
    <message>
        <source>无法拟合: %1</source>
        <translation>Cannot fit: %1</translation>
    </message>
    <message>
        <source>%1 个点, %2..%3 Hz, 目标 %4 dB</source>
        <translation>%1 points, %2..%3 Hz, target %4 dB</translation>
    </message>
    <message>
        <source>均衡前: RMS %1 dB, 最大 %2 dB</source>
        <translation>Before: RMS %1 dB, largest %2 dB</translation>
    </message>
    <message>
        <source>均衡后: RMS %1 dB, 最大 %2 dB</source>
        <translation>After: RMS %1 dB, largest %2 dB</translation>
    </message>
    <message>
        <source>第 %1 段: %2 Hz  %3 dB  Q %4</source>
        <translation>Band %1: %2 Hz  %3 dB  Q %4</translation>
    </message>
</context>
<context>
    <name>CDownloadDlg</name>
    <message>
        <source>声学测试</source>
        <translation>Acoustic test</translation>
    </message>
    <message>
        <source>下载后用麦克风测量音箱: 每个频率的电平都在限值内才算合格</source>
        <translation>After the download the speaker is measured with a microphone: it passes only when the level at every frequency lies inside the limits</translation>
    </message>
    <message>
        <source>选择限值文件</source>
        <translation>Choose the limits file</translation>
    </message>
    <message>
        <source>限值文件 (*.txt *.frd);;所有文件 (*)</source>
        <translation>Limits files (*.txt *.frd);;All files (*)</translation>
    </message>
    <message>
        <source>请先选择声学测试的限值文件.
</source>
        <translation>Choose the acoustic test's limits file first.
</translation>
    </message>
    <message>
        <source>限值文件 %1 不能使用: %2
</source>
        <translation>The limits file %1 cannot be used: %2
</translation>
    </message>
    <message>
        <source>声学测试无法进行: %1
</source>
        <translation>The acoustic test cannot run: %1
</translation>
    </message>
    <message>
        <source>记录写入中: %1</source>
        <translation>Records being written: %1</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>请选择从当前或文件下载?
</source>
        <translation>Download from the current modes or from a file?
</translation>
    </message>
    <message>
        <source>请选择.
</source>
        <translation>Please choose.
</translation>
    </message>
    <message>
        <source>默认从当前下载准备就绪,请选择模式并点击&apos;Download&apos;按钮进行下载.
</source>
        <translation>Ready to download the current modes (default). Choose the modes and click &apos;Download&apos;.
</translation>
    </message>
    <message>
        <source>从当前下载准备就绪,请选择模式并点击&apos;Download&apos;按钮进行下载.
</source>
        <translation>Ready to download the current modes. Choose the modes and click &apos;Download&apos;.
</translation>
    </message>
    <message>
        <source>加载出现错误!</source>
        <translation>Loading failed!</translation>
    </message>
    <message>
        <source>请打开要下载的文件.
</source>
        <translation>Please open the file to download.
</translation>
    </message>
    <message>
        <source>打开文件失败.
</source>
        <translation>The file cannot be opened.
</translation>
    </message>
    <message>
        <source>打开文件成功.
</source>
        <translation>File opened.
</translation>
    </message>
    <message>
        <source>数据加载中......
</source>
        <translation>Loading data......
</translation>
    </message>
    <message>
        <source>数据加载完成.
</source>
        <translation>Data loaded.
</translation>
    </message>
    <message>
        <source>从文件下载准备就绪,请选择模式并点击&apos;Download&apos;按钮进行下载.
</source>
        <translation>Ready to download from the file. Choose the modes and click &apos;Download&apos;.
</translation>
    </message>
    <message>
        <source>没有数据，请选择模式.
</source>
        <translation>Nothing to download: please choose modes.
</translation>
    </message>
    <message>
        <source>文件中有参数超出允许范围,不能下载:
</source>
        <translation>The file has values outside their ranges and cannot be downloaded:
</translation>
    </message>
    <message>
        <source>请先选择下载数据.
</source>
        <translation>Please choose the data to download first.
</translation>
    </message>
    <message>
        <source>从当前下载...
</source>
        <translation>Downloading the current modes...
</translation>
    </message>
    <message>
        <source>从文件下载...
</source>
        <translation>Downloading from the file...
</translation>
    </message>
    <message>
        <source>下载后校验</source>
        <translation>Verify after download</translation>
    </message>
    <message>
        <source>设置...</source>
        <translation>Setup...</translation>
    </message>
    <message>
        <source>记录...</source>
        <translation>Records...</translation>
    </message>
    <message>
        <source> 就绪</source>
        <translation> Ready</translation>
    </message>
    <message>
        <source> 下载中......</source>
        <translation> Downloading......</translation>
    </message>
    <message>
        <source> 下载成功.</source>
        <translation> Download OK.</translation>
    </message>
    <message>
        <source> 下载失败.</source>
        <translation> Download failed.</translation>
    </message>
    <message>
        <source> 工位故障: 单元不计数.</source>
        <translation> Station fault: the unit is not counted.</translation>
    </message>
</context>
<context>
    <name>CDownloadManage</name>
    <message>
        <source>尝试打开串口:%s.
</source>
        <translation>Trying to open port %s.
</translation>
    </message>
    <message>
        <source>打开串口:%s成功,尝试连接.
</source>
        <translation>Port %s opened, trying to connect.
</translation>
    </message>
    <message>
        <source>串口:%s连接成功.
</source>
        <translation>Connected on port %s.
</translation>
    </message>
    <message>
        <source>串口:%s连接失败.
</source>
        <translation>No connection on port %s.
</translation>
    </message>
    <message>
        <source>打开串口:%s失败.
</source>
        <translation>Port %s cannot be opened.
</translation>
    </message>
    <message>
        <source>所有串口均不能正常连接,请检查.
</source>
        <translation>No port connects to a speaker, please check.
</translation>
    </message>
    <message>
        <source>没有发现可用的串口,请检查.
</source>
        <translation>No usable serial port found, please check.
</translation>
    </message>
</context>
<context>
    <name>CProductionStation</name>
    <message>
        <source>没有连接到音箱,没有下载.
</source>
        <translation>No speaker was reached; nothing was downloaded.
</translation>
    </message>
    <message>
        <source>声学测试...
</source>
        <translation>Acoustic test...
</translation>
    </message>
    <message>
        <source>声学测试通过: 最差点 %1 Hz, 离限值 %2 dB.
</source>
        <translation>Acoustic test passed: worst point %1 Hz, %2 dB from the limits.
</translation>
    </message>
    <message>
        <source>声学测试失败: %1 Hz 处超出限值 %2 dB.
</source>
        <translation>Acoustic test failed: %2 dB outside the limits at %1 Hz.
</translation>
    </message>
    <message>
        <source>声学测试失败: %1
</source>
        <translation>Acoustic test failed: %1
</translation>
    </message>
    <message>
        <source>声学测试不合格,单元不合格.
</source>
        <translation>Acoustic test failed, the unit failed.
</translation>
    </message>
    <message>
        <source>声学测试已取消.
</source>
        <translation>Acoustic test cancelled.
</translation>
    </message>
    <message>
        <source>工位故障: %1
</source>
        <translation>Station fault: %1
</translation>
    </message>
    <message>
        <source>声学测试无法完成, 单元不计数. 请检查麦克风和音频设备后重新开始.
</source>
        <translation>The acoustic test could not be finished; the unit is not counted. Check the microphone and the audio devices, then start again.
</translation>
    </message>
</context>
<context>
    <name>CDownloadWorker</name>
    <message>
        <source>%1 发送 %2, 存储 %3</source>
        <translation>%1 %2 sent, %3 stored</translation>
    </message>
    <message>
        <source>下载已取消.
</source>
        <translation>Download cancelled.
</translation>
    </message>
    <message>
        <source>校验Mode %d 通过.
</source>
        <translation>Mode %d verified.
</translation>
    </message>
    <message>
        <source>开始下载...
</source>
        <translation>Download started...
</translation>
    </message>
    <message>
        <source>下载模式 %d.
</source>
        <translation>Downloading mode %d.
</translation>
    </message>
    <message>
        <source>结束下载.
</source>
        <translation>Download ended.
</translation>
    </message>
    <message>
        <source>下载完成,下载成功.
</source>
        <translation>Download complete, download OK.
</translation>
    </message>
    <message>
        <source>点击&apos;Download&apos;按钮继续下载.
</source>
        <translation>Click &apos;Download&apos; to download the next unit.
</translation>
    </message>
    <message>
        <source>很遗憾,下载失败,请重试.
</source>
        <translation>Sorry, the download failed. Please try again.
</translation>
    </message>
    <message>
        <source>点击&apos;Download&apos;按钮重试.
</source>
        <translation>Click &apos;Download&apos; to try again.
</translation>
    </message>
    <message>
        <source>下载超时,下载失败.
</source>
        <translation>Download timed out, the download failed.
</translation>
    </message>
    <message>
        <source>保存Mode %d 完成.
</source>
        <translation>Mode %d stored.
</translation>
    </message>
</context>
<context>
    <name>CManualWnd</name>
    <message>
        <source>QEL Operation Manual</source>
        <translation>QEL Operation Manual</translation>
    </message>
</context>
<context>
    <name>CMeasureOverlay</name>
    <message>
        <source>测量</source>
        <translation>Measured</translation>
    </message>
    <message>
        <source>预测 (测量 × 处理)</source>
        <translation>Predicted (measured × processing)</translation>
    </message>
    <message>
        <source>偏移 %1 dB (通带在 0 dB)</source>
        <translation>Offset %1 dB (passband at 0 dB)</translation>
    </message>
</context>
<context>
    <name>CMeasureDlg</name>
    <message>
        <source>测量对象:</source>
        <translation>Measure:</translation>
    </message>
    <message>
        <source>高音单元 (低音静音)</source>
        <translation>High driver (Low silenced)</translation>
    </message>
    <message>
        <source>低音单元 (高音静音)</source>
        <translation>Low driver (High silenced)</translation>
    </message>
    <message>
        <source>整个音箱</source>
        <translation>Whole speaker</translation>
    </message>
    <message>
        <source>正在静音%1 (增益最小, 分频关闭)...</source>
        <translation>Silencing %1 (gain at its minimum, crossover closed)...</translation>
    </message>
    <message>
        <source>音箱没有静音%1, 无法单独测量.</source>
        <translation>The speaker did not silence %1: the way cannot be measured alone.</translation>
    </message>
    <message>
        <source>%1已恢复.</source>
        <translation>%1 given back.</translation>
    </message>
    <message>
        <source>高音</source>
        <translation>High</translation>
    </message>
    <message>
        <source>低音</source>
        <translation>Low</translation>
    </message>
    <message>
        <source>单元响应: %1 - %2 Hz (之外的处理衰减超过 %3 dB)</source>
        <translation>Driver response: %1 - %2 Hz (beyond, the processing attenuates by more than %3 dB)</translation>
    </message>
    <message>
        <source>这一路的处理在测量范围内衰减太多, 无法得出单元响应</source>
        <translation>the way's processing attenuates too much over the range to tell its driver</translation>
    </message>
    <message>
        <source>时间窗 %1 ms 截断了 %2 Hz 以下的响应 (窗末仍在振荡): 曲线自 %2 Hz 起有效</source>
        <translation>The gate of %1 ms cuts the response short below %2 Hz (it still rings at the gate's end): the curve holds from %2 Hz up</translation>
    </message>
    <message>
        <source>%1 次扫频, 时间窗 %2 ms</source>
        <translation>%1 sweeps, gate %2 ms</translation>
    </message>
    <message>
        <source>自动</source>
        <translation>auto</translation>
    </message>
    <message>
        <source>方法:</source>
        <translation>Method:</translation>
    </message>
    <message>
        <source>振荡器</source>
        <translation>Oscillator</translation>
    </message>
    <message>
        <source>扫频</source>
        <translation>Sweep</translation>
    </message>
    <message>
        <source>音箱的振荡器逐点发出正弦, 由麦克风测量电平. 音箱须已连接.</source>
        <translation>The speaker&apos;s oscillator plays a sine at each point; the microphone measures its level. The speaker must be connected.</translation>
    </message>
    <message>
        <source>扫频信号从音频输出送入音箱的输入, 由麦克风录音, 得到电平和相位.</source>
        <translation>A sweep goes from the audio output into the speaker&apos;s input and is recorded by the microphone; the result has levels and phases.</translation>
    </message>
    <message>
        <source>音频输出:</source>
        <translation>Audio output:</translation>
    </message>
    <message>
        <source>扫频电平 (dBFS):</source>
        <translation>Sweep level (dBFS):</translation>
    </message>
    <message>
        <source>时间窗 (ms):</source>
        <translation>Gate (ms):</translation>
    </message>
    <message>
        <source>没有音频输出设备.</source>
        <translation>There is no audio output device.</translation>
    </message>
    <message>
        <source>正在扫频...</source>
        <translation>Sweeping...</translation>
    </message>
    <message>
        <source>录音峰值 %1 dBFS, 脉冲响应峰值在 %2 ms 之后</source>
        <translation>Recorded peak %1 dBFS, impulse response peak after %2 ms</translation>
    </message>
    <message>
        <source>扫频 %1 dBFS, 音频输出 %2, 音频输入 %3, 时间窗 %4 ms</source>
        <translation>sweep %1 dBFS, audio output %2, audio input %3, gate %4 ms</translation>
    </message>
    <message>
        <source>测量</source>
        <translation>Measure</translation>
    </message>
    <message>
        <source>音频输入:</source>
        <translation>Audio input:</translation>
    </message>
    <message>
        <source>范围 (Hz):</source>
        <translation>Range (Hz):</translation>
    </message>
    <message>
        <source>每倍频程点数:</source>
        <translation>Points per octave:</translation>
    </message>
    <message>
        <source>振荡器电平 (dB):</source>
        <translation>Oscillator level (dB):</translation>
    </message>
    <message>
        <source>校准文件:</source>
        <translation>Calibration file:</translation>
    </message>
    <message>
        <source>浏览...</source>
        <translation>Browse...</translation>
    </message>
    <message>
        <source>校准文件 (*.txt *.cal *.frd);;所有文件 (*)</source>
        <translation>Calibration files (*.txt *.cal *.frd);;All files (*)</translation>
    </message>
    <message>
        <source>电平偏移 (dB):</source>
        <translation>Level offset (dB):</translation>
    </message>
    <message>
        <source>开始</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>没有音频输入设备.</source>
        <translation>There is no audio input device.</translation>
    </message>
    <message>
        <source>音箱未连接, 无法测量.</source>
        <translation>The speaker is not connected; nothing can be measured.</translation>
    </message>
    <message>
        <source>范围的下限必须低于上限.</source>
        <translation>The lower end of the range must lie below the upper end.</translation>
    </message>
    <message>
        <source>无法读取校准文件:
%1

%2</source>
        <translation>Cannot read the calibration file:
%1

%2</translation>
    </message>
    <message>
        <source>正在打开音频输入 %1...</source>
        <translation>Opening audio input %1...</translation>
    </message>
    <message>
        <source>音频输入无法打开: %1</source>
        <translation>The audio input cannot be opened: %1</translation>
    </message>
    <message>
        <source>正在测量 %1/%2</source>
        <translation>Measuring %1/%2</translation>
    </message>
    <message>
        <source>%1 Hz: %2 dB, THD %3 %</source>
        <translation>%1 Hz: %2 dB, THD %3 %</translation>
    </message>
    <message>
        <source> (低于噪声)</source>
        <translation> (below the noise)</translation>
    </message>
    <message>
        <source> (不稳定)</source>
        <translation> (not steady)</translation>
    </message>
    <message>
        <source>, 再测一次</source>
        <translation>, trying again</translation>
    </message>
    <message>
        <source>, 不计入结果</source>
        <translation>, left out</translation>
    </message>
    <message>
        <source>保留部分结果 (略去测不准的点)</source>
        <translation>Keep a partial result (leave out the points that cannot be measured)</translation>
    </message>
    <message>
        <source>部分结果, 略去: %1</source>
        <translation>Partial result, left out: %1</translation>
    </message>
    <message>
        <source>声音路径延迟 %1 ms</source>
        <translation>Delay of the sound&apos;s path %1 ms</translation>
    </message>
    <message>
        <source>测量已取消.</source>
        <translation>Measurement cancelled.</translation>
    </message>
    <message>
        <source>测量失败: %1</source>
        <translation>Measurement failed: %1</translation>
    </message>
    <message>
        <source>音箱没有应答</source>
        <translation>the speaker did not answer</translation>
    </message>
    <message>
        <source>振荡器 %1 dB, 音频输入 %2</source>
        <translation>oscillator %1 dB, audio input %2</translation>
    </message>
</context>
<context>
    <name>CMeasureTools</name>
    <message>
        <source>整个音箱</source>
        <translation>whole speaker</translation>
    </message>
    <message>
        <source>该文件是%1的测量, 不是这一页所需的%2.</source>
        <translation>The file is a measurement of the %1, not of the %2 this page needs.</translation>
    </message>
    <message>
        <source>高音单元</source>
        <translation>High driver</translation>
    </message>
    <message>
        <source>低音单元</source>
        <translation>Low driver</translation>
    </message>
    <message>
        <source>, 已除去测量时的处理</source>
        <translation>, the processing it was measured through taken out</translation>
    </message>
    <message>
        <source>测量时的处理在整个范围内衰减太多, 无法得出单元响应</source>
        <translation>the processing it was measured through attenuates too much over the whole range to tell the driver</translation>
    </message>
    <message>
        <source>测量...</source>
        <translation>Measure...</translation>
    </message>
    <message>
        <source>导出测量 (FRD)...</source>
        <translation>Export measurement (FRD)...</translation>
    </message>
    <message>
        <source>已测量 %1 点 (%2)</source>
        <translation>Measured %1 points (%2)</translation>
    </message>
    <message>
        <source>导入测量...</source>
        <translation>Import measurement...</translation>
    </message>
    <message>
        <source>清除测量</source>
        <translation>Clear measurement</translation>
    </message>
    <message>
        <source>自动均衡...</source>
        <translation>Automatic EQ...</translation>
    </message>
    <message>
        <source>导出 DSP 曲线 (FRD)...</source>
        <translation>Export DSP curve (FRD)...</translation>
    </message>
    <message>
        <source>导出预测曲线 (FRD)...</source>
        <translation>Export predicted curve (FRD)...</translation>
    </message>
    <message>
        <source>导出系统响应 (FRD)...</source>
        <translation>Export system response (FRD)...</translation>
    </message>
    <message>
        <source>导入 EQ 文本...</source>
        <translation>Import EQ text...</translation>
    </message>
    <message>
        <source>导出 EQ 文本...</source>
        <translation>Export EQ text...</translation>
    </message>
    <message>
        <source>导入测量失败:
%1

%2</source>
        <translation>Importing the measurement failed:
%1

%2</translation>
    </message>
    <message>
        <source>以下测量文件无法重新载入:

%1</source>
        <translation>These measurement files could not be loaded again:

%1</translation>
    </message>
    <message>
        <source>请先导入该通道的测量.</source>
        <translation>Import a measurement for this channel first.</translation>
    </message>
    <message>
        <source>写入文件失败:
%1

%2</source>
        <translation>Writing the file failed:
%1

%2</translation>
    </message>
    <message>
        <source>读取 EQ 文本失败:
%1

%2</source>
        <translation>Reading the EQ text failed:
%1

%2</translation>
    </message>
    <message>
        <source>没有滤波器行</source>
        <translation>no filter lines</translation>
    </message>
    <message>
        <source>已导入测量 %1 (%2 点%3)</source>
        <translation>Imported measurement %1 (%2 points%3)</translation>
    </message>
    <message>
        <source>, 相位按最小相位计算</source>
        <translation>, phase computed as minimum phase</translation>
    </message>
    <message>
        <source>已写入 %1</source>
        <translation>Written: %1</translation>
    </message>
    <message>
        <source>第 %1 段: %2 Hz  %3 dB  Q %4, 最大偏差 %5 dB</source>
        <translation>Band %1: %2 Hz  %3 dB  Q %4, largest deviation %5 dB</translation>
    </message>
    <message>
        <source>已导入 EQ 文本 %1:

%2</source>
        <translation>Imported EQ text %1:

%2</translation>
    </message>
    <message>
        <source>已写入 %1 (换算后各段的最大偏差):

%2</source>
        <translation>Written: %1 (largest deviation of each converted band):

%2</translation>
    </message>
    <message>
        <source>前级增益 %1 dB</source>
        <translation>Preamp %1 dB</translation>
    </message>
    <message>
        <source>前级增益 %1 dB -&gt; %2 增益 %3 dB</source>
        <translation>Preamp %1 dB -&gt; %2 gain %3 dB</translation>
    </message>
    <message>
        <source>前级增益 %1 dB -&gt; %2 增益 %3 dB (限制在 %4)</source>
        <translation>Preamp %1 dB -&gt; %2 gain %3 dB (clamped to %4)</translation>
    </message>
    <message>
        <source>前级增益 %1 dB 未应用: Main 通道只有音量, 没有增益</source>
        <translation>Preamp %1 dB not applied: the Main channel has a volume, not a gain</translation>
    </message>
</context>
<context>
    <name>CNumEdit</name>
    <message>
        <source>允许范围: %1 ~ %2</source>
        <translation>Allowed range: %1 ~ %2</translation>
    </message>
</context>
<context>
    <name>CQelDlg</name>
    <message>
        <source>已撤销: %1</source>
        <translation>Undone: %1</translation>
    </message>
    <message>
        <source>已重做: %1</source>
        <translation>Redone: %1</translation>
    </message>
    <message>
        <source>测试信号仍在输出。退出前关闭测试信号吗?</source>
        <translation>The test signal is still playing. Switch it off before quitting?</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Note</translation>
    </message>
    <message>
        <source>启动监视线程失败.</source>
        <translation>The connection monitor could not start.</translation>
    </message>
    <message>
        <source>打开文件失败.</source>
        <translation>The file cannot be opened.</translation>
    </message>
    <message>
        <source>文件中有参数超出允许范围,已按允许范围载入(文件本身未改动):

%1</source>
        <translation>The file has values outside their ranges; they were loaded clamped to their ranges (the file itself is unchanged):

%1</translation>
    </message>
    <message>
        <source>%1 已存在。
要替换它吗?</source>
        <translation>%1 already exists.
Do you want to replace it?</translation>
    </message>
    <message>
        <source>&amp;Edit</source>
        <translation>&amp;Edit</translation>
    </message>
    <message>
        <source>撤销</source>
        <translation>Undo</translation>
    </message>
    <message>
        <source>重做</source>
        <translation>Redo</translation>
    </message>
    <message>
        <source>参数已修改,是否保存?</source>
        <translation>The parameters were changed. Save them?</translation>
    </message>
    <message>
        <source>已同步</source>
        <translation>In step</translation>
    </message>
    <message>
        <source>同步中 %1</source>
        <translation>Syncing %1</translation>
    </message>
    <message>
        <source>未同步</source>
        <translation>Not in step</translation>
    </message>
    <message>
        <source>正在读取Mode %1 (%2/%3)...</source>
        <translation>Reading Mode %1 (%2/%3)...</translation>
    </message>
    <message>
        <source>保存文件失败: %1</source>
        <translation>Saving the file failed: %1</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>操作手册Ver1.0.pdf</source>
        <translation>OperationManualVer1.0.pdf</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>Open from disk.</source>
        <translation>Open from disk.</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>Save to disk.</source>
        <translation>Save to disk.</translation>
    </message>
    <message>
        <source>Option</source>
        <translation>Option</translation>
    </message>
    <message>
        <source>Mode1</source>
        <translation>Mode1</translation>
    </message>
    <message>
        <source>Mode2</source>
        <translation>Mode2</translation>
    </message>
    <message>
        <source>Mode3</source>
        <translation>Mode3</translation>
    </message>
    <message>
        <source>mode3</source>
        <translation>Mode3</translation>
    </message>
    <message>
        <source>Mode4</source>
        <translation>Mode4</translation>
    </message>
    <message>
        <source>Mode5</source>
        <translation>Mode5</translation>
    </message>
    <message>
        <source>mode5</source>
        <translation>Mode5</translation>
    </message>
    <message>
        <source>DL</source>
        <translation>DL</translation>
    </message>
    <message>
        <source>Download all to slave.</source>
        <translation>Download all to slave.</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>Conn</source>
        <translation>Conn</translation>
    </message>
    <message>
        <source>Indicator  of connection status.</source>
        <translation>Indicator of connection status.</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;File</translation>
    </message>
    <message>
        <source>&amp;Open</source>
        <translation>&amp;Open</translation>
    </message>
    <message>
        <source>&amp;New</source>
        <translation>&amp;New</translation>
    </message>
    <message>
        <source>Recent &amp;Files</source>
        <translation>Recent &amp;Files</translation>
    </message>
    <message>
        <source>Save &amp;As...</source>
        <translation>Save &amp;As...</translation>
    </message>
    <message>
        <source>&amp;Save</source>
        <translation>&amp;Save</translation>
    </message>
    <message>
        <source>E&amp;xit</source>
        <translation>E&amp;xit</translation>
    </message>
    <message>
        <source>&amp;Device</source>
        <translation>&amp;Device</translation>
    </message>
    <message>
        <source>&amp;Conenct</source>
        <translation>&amp;Connect</translation>
    </message>
    <message>
        <source>D&amp;isconnect</source>
        <translation>D&amp;isconnect</translation>
    </message>
    <message>
        <source>Do&amp;wnload...</source>
        <translation>Do&amp;wnload...</translation>
    </message>
    <message>
        <source>&amp;Upload</source>
        <translation>&amp;Upload</translation>
    </message>
    <message>
        <source>&amp;All</source>
        <translation>&amp;All</translation>
    </message>
    <message>
        <source>&amp;Mode</source>
        <translation>&amp;Mode</translation>
    </message>
    <message>
        <source>&amp;Tool</source>
        <translation>&amp;Tool</translation>
    </message>
    <message>
        <source>&amp;Option</source>
        <translation>&amp;Option</translation>
    </message>
    <message>
        <source>Os&amp;cillator</source>
        <translation>Os&amp;cillator</translation>
    </message>
    <message>
        <source>&amp;ToolBar</source>
        <translation>&amp;ToolBar</translation>
    </message>
    <message>
        <source>ToolBar&amp;Label</source>
        <translation>ToolBar&amp;Label</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>&amp;Help...</source>
        <translation>&amp;Help...</translation>
    </message>
    <message>
        <source>&amp;About</source>
        <translation>&amp;About</translation>
    </message>
    <message>
        <source>Right</source>
        <translation>Right</translation>
    </message>
    <message>
        <source>Copy to Clipboard</source>
        <translation>Copy to Clipboard</translation>
    </message>
    <message>
        <source>Copy to mode %1</source>
        <translation>Copy to mode %1</translation>
    </message>
    <message>
        <source>ToolBar</source>
        <translation>ToolBar</translation>
    </message>
    <message>
        <source>Input</source>
        <translation>Input</translation>
    </message>
    <message>
        <source>High</source>
        <translation>High</translation>
    </message>
    <message>
        <source>Low</source>
        <translation>Low</translation>
    </message>
    <message>
        <source>系统</source>
        <translation>System</translation>
    </message>
    <message>
        <source>写入文件失败: %1
%2</source>
        <translation>Writing the file failed: %1
%2</translation>
    </message>
    <message>
        <source>Export &amp;Graph...</source>
        <translation>Export &amp;Graph...</translation>
    </message>
    <message>
        <source>&amp;Print Report...</source>
        <translation>&amp;Print Report...</translation>
    </message>
    <message>
        <source>Save Report as P&amp;DF...</source>
        <translation>Save Report as P&amp;DF...</translation>
    </message>
    <message>
        <source>Export Graph</source>
        <translation>Export Graph</translation>
    </message>
    <message>
        <source>PNG picture (*.png);;SVG drawing (*.svg)</source>
        <translation>PNG picture (*.png);;SVG drawing (*.svg)</translation>
    </message>
    <message>
        <source>Save Report as PDF</source>
        <translation>Save Report as PDF</translation>
    </message>
    <message>
        <source>PDF document (*.pdf)</source>
        <translation>PDF document (*.pdf)</translation>
    </message>
    <message>
        <source>&amp;Measurement</source>
        <translation>&amp;Measurement</translation>
    </message>
</context>
<context>
    <name>CStationDlg</name>
    <message>
        <source>设置</source>
        <translation>Setup</translation>
    </message>
    <message>
        <source>工位名称:</source>
        <translation>Station name:</translation>
    </message>
    <message>
        <source>操作员:</source>
        <translation>Operator:</translation>
    </message>
    <message>
        <source>记录位置:</source>
        <translation>Unit log:</translation>
    </message>
    <message>
        <source>空: 默认记录文件; 或 SQLite 文件; 或 postgresql://user@host[:port]/dbname
密码不写在这里: 用 PGPASSWORD 或 ~/.pgpass.</source>
        <translation>Empty: the default log file; or an SQLite file; or postgresql://user@host[:port]/dbname
No password here: use PGPASSWORD or ~/.pgpass.</translation>
    </message>
    <message>
        <source>可不填</source>
        <translation>may be left empty</translation>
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
        <source>记录位置是一个文件夹: %1</source>
        <translation>The unit log is a folder: %1</translation>
    </message>
    <message>
        <source>记录文件的文件夹不存在: %1</source>
        <translation>The folder of the log file does not exist: %1</translation>
    </message>
</context>
<context>
    <name>CSystemPage</name>
    <message>
        <source>整个音箱 (测量)</source>
        <translation>Whole speaker (measured)</translation>
    </message>
    <message>
        <source>整个音箱: 测量, 偏移 %1 dB</source>
        <translation>Whole speaker: measured, offset %1 dB</translation>
    </message>
    <message>
        <source>%1: 测量 × 处理</source>
        <translation>%1: measured × processing</translation>
    </message>
    <message>
        <source>%1: 无测量, 按平直单元 (0 dB, 0°)</source>
        <translation>%1: no measurement, flat driver (0 dB, 0°)</translation>
    </message>
    <message>
        <source>偏移 %1 dB (和的通带在 0 dB)</source>
        <translation>Offset %1 dB (passband of the sum at 0 dB)</translation>
    </message>
</context>
<context>
    <name>CUnitsDlg</name>
    <message>
        <source>窗口</source>
        <translation>Window</translation>
    </message>
    <message>
        <source>记录</source>
        <translation>Records</translation>
    </message>
    <message>
        <source>各工位合计</source>
        <translation>Totals per station</translation>
    </message>
    <message>
        <source>刷新</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>工位</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>操作员</source>
        <translation>Operator</translation>
    </message>
    <message>
        <source>来源</source>
        <translation>Source</translation>
    </message>
    <message>
        <source>模式</source>
        <translation>Modes</translation>
    </message>
    <message>
        <source>结果</source>
        <translation>Result</translation>
    </message>
    <message>
        <source>失败位置</source>
        <translation>Failed at</translation>
    </message>
    <message>
        <source>信息</source>
        <translation>Message</translation>
    </message>
    <message>
        <source>校验</source>
        <translation>Verified</translation>
    </message>
    <message>
        <source>声学测试</source>
        <translation>Acoustic test</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>NG</source>
        <translation>NG</translation>
    </message>
    <message>
        <source>Total</source>
        <translation>Total</translation>
    </message>
    <message>
        <source>是</source>
        <translation>yes</translation>
    </message>
    <message>
        <source>否</source>
        <translation>no</translation>
    </message>
    <message>
        <source>记录位置: %1</source>
        <translation>Unit log: %1</translation>
    </message>
    <message>
        <source>从</source>
        <translation>From</translation>
    </message>
    <message>
        <source>到</source>
        <translation>To</translation>
    </message>
    <message>
        <source>全部</source>
        <translation>All</translation>
    </message>
    <message>
        <source>读取中...</source>
        <translation>Reading...</translation>
    </message>
    <message>
        <source>每日合计</source>
        <translation>Totals per day</translation>
    </message>
    <message>
        <source>不良原因</source>
        <translation>NG reasons</translation>
    </message>
    <message>
        <source>导出CSV...</source>
        <translation>Export CSV...</translation>
    </message>
    <message>
        <source>写入文件失败: %1
%2</source>
        <translation>Writing the file failed: %1
%2</translation>
    </message>
    <message>
        <source>直通率</source>
        <translation>First-pass yield</translation>
    </message>
    <message>
        <source>日期</source>
        <translation>Date</translation>
    </message>
    <message>
        <source>次数</source>
        <translation>Count</translation>
    </message>
</context>
<context>
    <name>QelFile</name>
    <message>
        <source>文件版本错误!</source>
        <translation>Wrong file version!</translation>
    </message>
    <message>
        <source>文件内容错误!</source>
        <translation>Wrong file content!</translation>
    </message>
    <message>
        <source>文件异常!</source>
        <translation>Damaged file!</translation>
    </message>
</context>
<context>
    <name>ReadBack</name>
    <message>
        <source>读取Mode %d 失败.</source>
        <translation>Reading Mode %d failed.</translation>
    </message>
    <message>
        <source>读取Mode %d OK.</source>
        <translation>Mode %d read OK.</translation>
    </message>
    <message>
        <source>解析Mode %d数据出现错误.</source>
        <translation>The data of Mode %d cannot be decoded.</translation>
    </message>
    <message>
        <source>读取OK.</source>
        <translation>All modes read OK.</translation>
    </message>
    <message>
        <source>读取失败.</source>
        <translation>Reading failed.</translation>
    </message>
</context>
<context>
    <name>qel-cli</name>
    <message>
        <source>Try &apos;qel-cli --help&apos;.</source>
        <translation>Try &apos;qel-cli --help&apos;.</translation>
    </message>
    <message>
        <source>Writes a parameter file holding five modes with their default values.
</source>
        <translation>Writes a parameter file holding five modes with their default values.
</translation>
    </message>
    <message>
        <source>Prints the text report of the file&apos;s five modes to standard output, exactly as
Copy to Clipboard places it (CR LF line ends).
</source>
        <translation>Prints the text report of the file&apos;s five modes to standard output, exactly as
Copy to Clipboard places it (CR LF line ends).
</translation>
    </message>
    <message>
        <source>Lists the serial ports that discovery tries, one a line, in the order it tries them.
--port PATH (repeatable) replaces the system&apos;s list with exactly these ports.
</source>
        <translation>Lists the serial ports that discovery tries, one a line, in the order it tries them.
--port PATH (repeatable) replaces the system&apos;s list with exactly these ports.
</translation>
    </message>
    <message>
        <source>Lists the unit log&apos;s records, oldest first, then the totals per station. DATE is a
local date (2024-05-01) or an ISO 8601 time. --csv writes CSV for spreadsheets.
</source>
        <translation>Lists the unit log&apos;s records, oldest first, then the totals per station. DATE is a
local date (2024-05-01) or an ISO 8601 time. --csv writes CSV for spreadsheets.
</translation>
    </message>
    <message>
        <source>Reads modes back from the speaker and writes them into a new parameter file; the other
modes come from --base (default: default values). The file is written only when every
read succeeded.
</source>
        <translation>Reads modes back from the speaker and writes them into a new parameter file; the other
modes come from --base (default: default values). The file is written only when every
read succeeded.
</translation>
    </message>
    <message>
        <source>Sends mode N of the file to the speaker&apos;s working parameters (27 frames, each with
acknowledgement) without storing it, and prints how many were acknowledged.
A value outside its range (or not a number) is refused before anything is sent;
--clamp sends such values clamped to their ranges instead.
</source>
        <translation>Sends mode N of the file to the speaker&apos;s working parameters (27 frames, each with
acknowledgement) without storing it, and prints how many were acknowledged.
A value outside its range (or not a number) is refused before anything is sent;
--clamp sends such values clamped to their ranges instead.
</translation>
    </message>
    <message>
        <source>Drives the speaker&apos;s test oscillator: one frame per option, in the order given, each
with acknowledgement. --freq 20..20000 Hz, --level -60..0 dB. Exit 1 when a frame
is not acknowledged.
</source>
        <translation>Drives the speaker&apos;s test oscillator: one frame per option, in the order given, each
with acknowledgement. --freq 20..20000 Hz, --level -60..0 dB. Exit 1 when a frame
is not acknowledged.
</translation>
    </message>
    <message>
        <source>qel-cli: the loudspeaker tuning engine without a window.

Usage: qel-cli COMMAND [ARGS]

Commands:
</source>
        <translation>qel-cli: the loudspeaker tuning engine without a window.

Usage: qel-cli COMMAND [ARGS]

Commands:
</translation>
    </message>
    <message>
        <source>
&apos;qel-cli COMMAND --help&apos; describes one command.

Exit codes: 0 success; 1 the speaker failed (no speaker, time-out, bad reply);
2 bad usage, or a file that cannot be read, written or loaded.
</source>
        <translation>
&apos;qel-cli COMMAND --help&apos; describes one command.

Exit codes: 0 success; 1 the speaker failed (no speaker, time-out, bad reply);
2 bad usage, or a file that cannot be read, written or loaded.
</translation>
    </message>
    <message>
        <source>Searches the ports for the speaker as the program does, printing each step on
standard error, then prints the port where it answered on standard output, and
nothing else there. Exit 0 when found, 1 when not.
</source>
        <translation>Searches the ports for the speaker as the program does, printing each step on
standard error, then prints the port where it answered on standard output, and
nothing else there. Exit 0 when found, 1 when not.
</translation>
    </message>
    <message>
        <source>Writes modes of the parameter file into the speaker&apos;s memory as the download dialog
does: finds the speaker, sends each mode with acknowledgement and stores it. LIST is a
comma-separated list of modes 1..5 (default: all five). Prints every step, then the
result; the last line of a failed download names the failing step and the reason.
--verify reads every stored mode back and fails the unit when the speaker holds any
value otherwise than it was sent.
A value outside its range (or not a number) in the modes to write is refused before
the speaker is touched; --clamp writes such values clamped to their ranges instead.
Every unit is recorded in the unit log: TARGET is an SQLite file (default: units.sqlite
in the program&apos;s data folder) or postgresql://user@host[:port]/dbname, the password
coming from PGPASSWORD or ~/.pgpass. --station defaults to the host name.
</source>
        <translation>Writes modes of the parameter file into the speaker&apos;s memory as the download dialog
does: finds the speaker, sends each mode with acknowledgement and stores it. LIST is a
comma-separated list of modes 1..5 (default: all five). Prints every step, then the
result; the last line of a failed download names the failing step and the reason.
--verify reads every stored mode back and fails the unit when the speaker holds any
value otherwise than it was sent.
A value outside its range (or not a number) in the modes to write is refused before
the speaker is touched; --clamp writes such values clamped to their ranges instead.
Every unit is recorded in the unit log: TARGET is an SQLite file (default: units.sqlite
in the program&apos;s data folder) or postgresql://user@host[:port]/dbname, the password
coming from PGPASSWORD or ~/.pgpass. --station defaults to the host name.
</translation>
    </message>
    <message>
        <source>
Options, before or after the command:
  -h, --help     describe qel-cli, or with a command that command
  --version      print the version
  --lang CODE    the language of the texts: en or zh (default: English when the system&apos;s
                 locale is English, else the default texts)
  -q, --quiet    print no progress or log lines; errors and results stay
  --port PATH    search only this port (repeatable) instead of the system&apos;s ports
Every option takes its value as &apos;--option VALUE&apos; or &apos;--option=VALUE&apos;; &apos;--&apos; ends the
options. A FILE read may be &apos;-&apos; for standard input, and &apos;-o -&apos; writes to standard output.
Standard output carries the result only; progress, log lines and errors go to standard
error, coloured when it is a terminal and NO_COLOR is not set.
</source>
        <translation>
Options, before or after the command:
  -h, --help     describe qel-cli, or with a command that command
  --version      print the version
  --lang CODE    the language of the texts: en or zh (default: English when the system&apos;s
                 locale is English, else the default texts)
  -q, --quiet    print no progress or log lines; errors and results stay
  --port PATH    search only this port (repeatable) instead of the system&apos;s ports
Every option takes its value as &apos;--option VALUE&apos; or &apos;--option=VALUE&apos;; &apos;--&apos; ends the
options. A FILE read may be &apos;-&apos; for standard input, and &apos;-o -&apos; writes to standard output.
Standard output carries the result only; progress, log lines and errors go to standard
error, coloured when it is a terminal and NO_COLOR is not set.
</translation>
    </message>
    <message>
        <source>3 download: the modes were stored, but the unit&apos;s record could not be kept anywhere.
</source>
        <translation>3 download: the modes were stored, but the unit&apos;s record could not be kept anywhere.
</translation>
    </message>
    <message>
        <source>
Every command also takes -q (--quiet), --lang CODE and --port PATH; see &apos;qel-cli --help&apos;.
A FILE read may be &apos;-&apos; for standard input, and &apos;-o -&apos; writes to standard output.
</source>
        <translation>
Every command also takes -q (--quiet), --lang CODE and --port PATH; see &apos;qel-cli --help&apos;.
A FILE read may be &apos;-&apos; for standard input, and &apos;-o -&apos; writes to standard output.
</translation>
    </message>
    <message>
        <source>
Exit codes: 0 every mode was stored and its record kept; 1 the speaker failed (no
speaker, time-out, bad reply, a failed check); 2 bad usage, or a file or unit log that
cannot be used; 3 the modes were stored, but the unit&apos;s record could not be kept anywhere
(neither in the unit log nor in the local fallback file); 4 the modes were stored, but the
station failed during the acoustic test (its audio input went away): the unit is neither
OK nor NG and has no record.
</source>
        <translation>
Exit codes: 0 every mode was stored and its record kept; 1 the speaker failed (no
speaker, time-out, bad reply, a failed check); 2 bad usage, or a file or unit log that
cannot be used; 3 the modes were stored, but the unit&apos;s record could not be kept anywhere
(neither in the unit log nor in the local fallback file); 4 the modes were stored, but the
station failed during the acoustic test (its audio input went away): the unit is neither
OK nor NG and has no record.
</translation>
    </message>
</context>
</TS>
