// The text table: the texts of every key in all eleven languages.
// Every language holds the same keys in the same order (checked by tests).
#include "shell/texts.h"

namespace kd {

const std::vector<Language> LANGUAGES = {
    {"zh",
     {
         {"title", "数据获取与分析工具"},
         {"config_title", "配置文件设置"},
         {"api_key", "API密钥"},
         {"base_url", "API基础URL"},
         {"model", "模型名称"},
         {"ai_role", "AI角色设定"},
         {"cancel", "取消"},
         {"save_config", "保存配置"},
         {"reset_defaults", "恢复默认"},
         {"progress_title", "处理进度"},
         {"ready", "准备开始..."},
         {"download_data", "正在下载数据..."},
         {"processing_data", "正在处理数据..."},
         {"saving_data", "正在保存数据..."},
         {"download_complete", "下载完成"},
         {"analyze_title", "AI数据分析"},
         {"save_data", "保存数据"},
         {"input_title", "K线下载分析工具"},
         {"input_prompt", "请输入参数开始分析"},
         {"symbol_id", "交易对ID (如BTC,ETH等):"},
         {"symbol_type", "交易对类型:"},
         {"spot", "现货(USDT)"},
         {"swap", "永续合约(USDT-SWAP)"},
         {"timeframe", "时间周期 (如15m,1H,1D等):"},
         {"limit", "数据条数 (如100,200等):"},
         {"analyze", "是否AI分析数据:"},
         {"yes", "是"},
         {"no", "否"},
         {"confirm", "确认"},
         {"settings", "⚙ 设置"},
         {"missing_config", "配置文件缺失"},
         {"config_missing_msg", "未找到配置文件，是否要创建默认配置？\n\n选择'是'创建配置文件并进入设置，\n选择'否'将退出程序。"},
         {"config_not_saved", "配置未保存"},
         {"config_not_saved_msg", "未创建配置文件，程序将退出"},
         {"config_error", "配置文件错误"},
         {"config_error_msg", "config.json 格式不正确\n\n请检查JSON格式是否正确\n程序将退出"},
         {"incomplete_config", "配置不完整"},
         {"incomplete_config_msg", "缺少必要的配置项: {}\n\n是否要现在编辑配置？\n选择'是'进入设置，选择'否'将退出程序。"},
         {"error", "错误"},
         {"error_msg", "无法加载配置文件"},
         {"save_success", "保存成功"},
         {"save_failed", "保存失败"},
         {"analysis_start", ">>> AI分析结果流式传输开始..."},
         {"analysis_complete", ">>> 分析完成 <<<"},
         {"analysis_error", "!!! 分析出错: {} !!!"},
         {"operation_failed", "操作失败"},
         {"time", "时间"},
         {"open", "开盘"},
         {"high", "最高"},
         {"low", "最低"},
         {"close", "收盘"},
         {"volume", "成交量"},
         {"amount", "成交额"},
         {"request", "请求"},
         {"data", "数据"},
         {"processed", "已处理"},
         {"items", "条"},
         {"save_to", "保存到"},
         {"data_saved_to", "数据已保存到"},
         {"time_used", "耗时"},
         {"data_received", "已接收到数据"},
         {"checking_data_order", "检查数据顺序"},
         {"empty_data", "获取的数据为空"},
         {"ai_analysis_data", "AI数据分析数据"},
         {"generate_time", "生成时间"},
         {"data_file", "数据文件"},
         {"data_receive_complete", ">>> 数据接收完成 <<<"},
         {"data_lines", "条"},
         {"ai_analysis_result", "AI分析结果"},
         {"reading_data_file", "读取数据文件..."},
         {"sending_to_ai", "发送给AI..."},
         {"analyze_trend", "请分析以下K线数据的走势"},
         {"analyzing", "分析中..."},
         {"receiving_ai_response", "正在接收AI响应..."},
         {"generating_report", "正在生成报告..."},
         {"error_occurred", "发生错误"},
     }},
    {"en",
     {
         {"title", "Data Acquisition and Analysis Tool"},
         {"config_title", "Configuration Settings"},
         {"api_key", "API Key"},
         {"base_url", "API Base URL"},
         {"model", "Model Name"},
         {"ai_role", "AI Role Setting"},
         {"cancel", "Cancel"},
         {"save_config", "Save Configuration"},
         {"reset_defaults", "Reset Defaults"},
         {"progress_title", "Processing Progress"},
         {"ready", "Ready to start..."},
         {"download_data", "Downloading data..."},
         {"processing_data", "Processing data..."},
         {"saving_data", "Saving data..."},
         {"download_complete", "Download complete"},
         {"analyze_title", "AI Data Analysis"},
         {"save_data", "Save Data"},
         {"input_title", "K-line Download Analysis Tool"},
         {"input_prompt", "Please enter parameters to start analysis"},
         {"symbol_id", "Symbol ID (e.g. BTC,ETH):"},
         {"symbol_type", "Symbol Type:"},
         {"spot", "Spot(USDT)"},
         {"swap", "Perpetual Swap(USDT-SWAP)"},
         {"timeframe", "Timeframe (e.g. 15m,1H,1D):"},
         {"limit", "Data Limit (e.g. 100,200):"},
         {"analyze", "Enable AI Analysis:"},
         {"yes", "Yes"},
         {"no", "No"},
         {"confirm", "Confirm"},
         {"settings", "⚙ Settings"},
         {"missing_config", "Configuration Missing"},
         {"config_missing_msg", "Configuration file not found, create default configuration?\n\nSelect 'Yes' to create config file and enter settings,\nSelect 'No' to exit."},
         {"config_not_saved", "Configuration Not Saved"},
         {"config_not_saved_msg", "Configuration file not created, program will exit"},
         {"config_error", "Configuration Error"},
         {"config_error_msg", "config.json format incorrect\n\nPlease check JSON format\nProgram will exit"},
         {"incomplete_config", "Incomplete Configuration"},
         {"incomplete_config_msg", "Missing required configuration items: {}\n\nEdit configuration now?\nSelect 'Yes' to enter settings, select 'No' to exit."},
         {"error", "Error"},
         {"error_msg", "Unable to load configuration"},
         {"save_success", "Save Successful"},
         {"save_failed", "Save Failed"},
         {"analysis_start", ">>> AI Analysis Streaming Started..."},
         {"analysis_complete", ">>> Analysis Complete <<<"},
         {"analysis_error", "!!! Analysis Error: {} !!!"},
         {"operation_failed", "Operation Failed"},
         {"time", "Time"},
         {"open", "Open"},
         {"high", "High"},
         {"low", "Low"},
         {"close", "Close"},
         {"volume", "Volume"},
         {"amount", "Amount"},
         {"request", "Request"},
         {"data", "Data"},
         {"processed", "Processed"},
         {"items", "items"},
         {"save_to", "Save to"},
         {"data_saved_to", "Data saved to"},
         {"time_used", "Time used"},
         {"data_received", "Data received"},
         {"checking_data_order", "Checking data order"},
         {"empty_data", "Empty data received"},
         {"ai_analysis_data", "AI Data Analysis"},
         {"generate_time", "Generated Time"},
         {"data_file", "Data File"},
         {"data_receive_complete", ">>> Data Receive Complete <<<"},
         {"data_lines", "items"},
         {"ai_analysis_result", "AI Analysis Result"},
         {"reading_data_file", "Reading data file..."},
         {"sending_to_ai", "Sending to AI..."},
         {"analyze_trend", "Please analyze the trend of the following K-line data"},
         {"analyzing", "Analyzing..."},
         {"receiving_ai_response", "Receiving AI response..."},
         {"generating_report", "Generating report..."},
         {"error_occurred", "Error occurred"},
     }},
    {"ja",
     {
         {"title", "データ取得と分析ツール"},
         {"config_title", "Configuration Settings"}, // TRANSLATE
         {"api_key", "API Key"}, // TRANSLATE
         {"base_url", "API Base URL"}, // TRANSLATE
         {"model", "Model Name"}, // TRANSLATE
         {"ai_role", "AI Role Setting"}, // TRANSLATE
         {"cancel", "Cancel"}, // TRANSLATE
         {"save_config", "Save Configuration"}, // TRANSLATE
         {"reset_defaults", "Reset Defaults"}, // TRANSLATE
         {"progress_title", "Processing Progress"}, // TRANSLATE
         {"ready", "Ready to start..."}, // TRANSLATE
         {"download_data", "Downloading data..."}, // TRANSLATE
         {"processing_data", "Processing data..."}, // TRANSLATE
         {"saving_data", "Saving data..."}, // TRANSLATE
         {"download_complete", "Download complete"}, // TRANSLATE
         {"analyze_title", "AI Data Analysis"}, // TRANSLATE
         {"save_data", "Save Data"}, // TRANSLATE
         {"input_title", "K-line Download Analysis Tool"}, // TRANSLATE
         {"input_prompt", "Please enter parameters to start analysis"}, // TRANSLATE
         {"symbol_id", "Symbol ID (e.g. BTC,ETH):"}, // TRANSLATE
         {"symbol_type", "Symbol Type:"}, // TRANSLATE
         {"spot", "Spot(USDT)"}, // TRANSLATE
         {"swap", "Perpetual Swap(USDT-SWAP)"}, // TRANSLATE
         {"timeframe", "Timeframe (e.g. 15m,1H,1D):"}, // TRANSLATE
         {"limit", "Data Limit (e.g. 100,200):"}, // TRANSLATE
         {"analyze", "Enable AI Analysis:"}, // TRANSLATE
         {"yes", "Yes"}, // TRANSLATE
         {"no", "No"}, // TRANSLATE
         {"confirm", "Confirm"}, // TRANSLATE
         {"settings", "⚙ Settings"}, // TRANSLATE
         {"missing_config", "Configuration Missing"}, // TRANSLATE
         {"config_missing_msg", "Configuration file not found, create default configuration?\n\nSelect 'Yes' to create config file and enter settings,\nSelect 'No' to exit."}, // TRANSLATE
         {"config_not_saved", "Configuration Not Saved"}, // TRANSLATE
         {"config_not_saved_msg", "Configuration file not created, program will exit"}, // TRANSLATE
         {"config_error", "Configuration Error"}, // TRANSLATE
         {"config_error_msg", "config.json format incorrect\n\nPlease check JSON format\nProgram will exit"}, // TRANSLATE
         {"incomplete_config", "Incomplete Configuration"}, // TRANSLATE
         {"incomplete_config_msg", "Missing required configuration items: {}\n\nEdit configuration now?\nSelect 'Yes' to enter settings, select 'No' to exit."}, // TRANSLATE
         {"error", "Error"}, // TRANSLATE
         {"error_msg", "Unable to load configuration"}, // TRANSLATE
         {"save_success", "Save Successful"}, // TRANSLATE
         {"save_failed", "Save Failed"}, // TRANSLATE
         {"analysis_start", ">>> AI Analysis Streaming Started..."}, // TRANSLATE
         {"analysis_complete", ">>> Analysis Complete <<<"}, // TRANSLATE
         {"analysis_error", "!!! Analysis Error: {} !!!"}, // TRANSLATE
         {"operation_failed", "Operation Failed"}, // TRANSLATE
         {"time", "時間"},
         {"open", "始値"},
         {"high", "高値"},
         {"low", "安値"},
         {"close", "終値"},
         {"volume", "出来高"},
         {"amount", "売買代金"},
         {"request", "Request"}, // TRANSLATE
         {"data", "Data"}, // TRANSLATE
         {"processed", "Processed"}, // TRANSLATE
         {"items", "items"}, // TRANSLATE
         {"save_to", "Save to"}, // TRANSLATE
         {"data_saved_to", "Data saved to"}, // TRANSLATE
         {"time_used", "Time used"}, // TRANSLATE
         {"data_received", "Data received"}, // TRANSLATE
         {"checking_data_order", "Checking data order"}, // TRANSLATE
         {"empty_data", "Empty data received"}, // TRANSLATE
         {"ai_analysis_data", "AIデータ分析"},
         {"generate_time", "生成時間"},
         {"data_file", "データファイル"},
         {"data_receive_complete", ">>> データ受信完了 <<<"},
         {"data_lines", "件"},
         {"ai_analysis_result", "AI分析結果"},
         {"reading_data_file", "Reading data file..."}, // TRANSLATE
         {"sending_to_ai", "Sending to AI..."}, // TRANSLATE
         {"analyze_trend", "Please analyze the trend of the following K-line data"}, // TRANSLATE
         {"analyzing", "Analyzing..."}, // TRANSLATE
         {"receiving_ai_response", "Receiving AI response..."}, // TRANSLATE
         {"generating_report", "Generating report..."}, // TRANSLATE
         {"error_occurred", "Error occurred"}, // TRANSLATE
     }},
    {"ko",
     {
         {"title", "데이터 수집 및 분석 도구"},
         {"config_title", "Configuration Settings"}, // TRANSLATE
         {"api_key", "API Key"}, // TRANSLATE
         {"base_url", "API Base URL"}, // TRANSLATE
         {"model", "Model Name"}, // TRANSLATE
         {"ai_role", "AI Role Setting"}, // TRANSLATE
         {"cancel", "Cancel"}, // TRANSLATE
         {"save_config", "Save Configuration"}, // TRANSLATE
         {"reset_defaults", "Reset Defaults"}, // TRANSLATE
         {"progress_title", "Processing Progress"}, // TRANSLATE
         {"ready", "Ready to start..."}, // TRANSLATE
         {"download_data", "Downloading data..."}, // TRANSLATE
         {"processing_data", "Processing data..."}, // TRANSLATE
         {"saving_data", "Saving data..."}, // TRANSLATE
         {"download_complete", "Download complete"}, // TRANSLATE
         {"analyze_title", "AI Data Analysis"}, // TRANSLATE
         {"save_data", "Save Data"}, // TRANSLATE
         {"input_title", "K-line Download Analysis Tool"}, // TRANSLATE
         {"input_prompt", "Please enter parameters to start analysis"}, // TRANSLATE
         {"symbol_id", "Symbol ID (e.g. BTC,ETH):"}, // TRANSLATE
         {"symbol_type", "Symbol Type:"}, // TRANSLATE
         {"spot", "Spot(USDT)"}, // TRANSLATE
         {"swap", "Perpetual Swap(USDT-SWAP)"}, // TRANSLATE
         {"timeframe", "Timeframe (e.g. 15m,1H,1D):"}, // TRANSLATE
         {"limit", "Data Limit (e.g. 100,200):"}, // TRANSLATE
         {"analyze", "Enable AI Analysis:"}, // TRANSLATE
         {"yes", "Yes"}, // TRANSLATE
         {"no", "No"}, // TRANSLATE
         {"confirm", "Confirm"}, // TRANSLATE
         {"settings", "⚙ Settings"}, // TRANSLATE
         {"missing_config", "Configuration Missing"}, // TRANSLATE
         {"config_missing_msg", "Configuration file not found, create default configuration?\n\nSelect 'Yes' to create config file and enter settings,\nSelect 'No' to exit."}, // TRANSLATE
         {"config_not_saved", "Configuration Not Saved"}, // TRANSLATE
         {"config_not_saved_msg", "Configuration file not created, program will exit"}, // TRANSLATE
         {"config_error", "Configuration Error"}, // TRANSLATE
         {"config_error_msg", "config.json format incorrect\n\nPlease check JSON format\nProgram will exit"}, // TRANSLATE
         {"incomplete_config", "Incomplete Configuration"}, // TRANSLATE
         {"incomplete_config_msg", "Missing required configuration items: {}\n\nEdit configuration now?\nSelect 'Yes' to enter settings, select 'No' to exit."}, // TRANSLATE
         {"error", "Error"}, // TRANSLATE
         {"error_msg", "Unable to load configuration"}, // TRANSLATE
         {"save_success", "Save Successful"}, // TRANSLATE
         {"save_failed", "Save Failed"}, // TRANSLATE
         {"analysis_start", ">>> AI Analysis Streaming Started..."}, // TRANSLATE
         {"analysis_complete", ">>> Analysis Complete <<<"}, // TRANSLATE
         {"analysis_error", "!!! Analysis Error: {} !!!"}, // TRANSLATE
         {"operation_failed", "Operation Failed"}, // TRANSLATE
         {"time", "시간"},
         {"open", "시가"},
         {"high", "고가"},
         {"low", "저가"},
         {"close", "종가"},
         {"volume", "거래량"},
         {"amount", "거래대금"},
         {"request", "Request"}, // TRANSLATE
         {"data", "Data"}, // TRANSLATE
         {"processed", "Processed"}, // TRANSLATE
         {"items", "items"}, // TRANSLATE
         {"save_to", "Save to"}, // TRANSLATE
         {"data_saved_to", "Data saved to"}, // TRANSLATE
         {"time_used", "Time used"}, // TRANSLATE
         {"data_received", "Data received"}, // TRANSLATE
         {"checking_data_order", "Checking data order"}, // TRANSLATE
         {"empty_data", "Empty data received"}, // TRANSLATE
         {"ai_analysis_data", "AI 데이터 분석"},
         {"generate_time", "생성 시간"},
         {"data_file", "데이터 파일"},
         {"data_receive_complete", ">>> 데이터 수신 완료 <<<"},
         {"data_lines", "개"},
         {"ai_analysis_result", "AI 분석 결과"},
         {"reading_data_file", "Reading data file..."}, // TRANSLATE
         {"sending_to_ai", "Sending to AI..."}, // TRANSLATE
         {"analyze_trend", "Please analyze the trend of the following K-line data"}, // TRANSLATE
         {"analyzing", "Analyzing..."}, // TRANSLATE
         {"receiving_ai_response", "Receiving AI response..."}, // TRANSLATE
         {"generating_report", "Generating report..."}, // TRANSLATE
         {"error_occurred", "Error occurred"}, // TRANSLATE
     }},
    {"fr",
     {
         {"title", "Outil d'acquisition et d'analyse de données"},
         {"config_title", "Configuration Settings"}, // TRANSLATE
         {"api_key", "API Key"}, // TRANSLATE
         {"base_url", "API Base URL"}, // TRANSLATE
         {"model", "Model Name"}, // TRANSLATE
         {"ai_role", "AI Role Setting"}, // TRANSLATE
         {"cancel", "Cancel"}, // TRANSLATE
         {"save_config", "Save Configuration"}, // TRANSLATE
         {"reset_defaults", "Reset Defaults"}, // TRANSLATE
         {"progress_title", "Processing Progress"}, // TRANSLATE
         {"ready", "Ready to start..."}, // TRANSLATE
         {"download_data", "Downloading data..."}, // TRANSLATE
         {"processing_data", "Processing data..."}, // TRANSLATE
         {"saving_data", "Saving data..."}, // TRANSLATE
         {"download_complete", "Download complete"}, // TRANSLATE
         {"analyze_title", "AI Data Analysis"}, // TRANSLATE
         {"save_data", "Save Data"}, // TRANSLATE
         {"input_title", "K-line Download Analysis Tool"}, // TRANSLATE
         {"input_prompt", "Please enter parameters to start analysis"}, // TRANSLATE
         {"symbol_id", "Symbol ID (e.g. BTC,ETH):"}, // TRANSLATE
         {"symbol_type", "Symbol Type:"}, // TRANSLATE
         {"spot", "Spot(USDT)"}, // TRANSLATE
         {"swap", "Perpetual Swap(USDT-SWAP)"}, // TRANSLATE
         {"timeframe", "Timeframe (e.g. 15m,1H,1D):"}, // TRANSLATE
         {"limit", "Data Limit (e.g. 100,200):"}, // TRANSLATE
         {"analyze", "Enable AI Analysis:"}, // TRANSLATE
         {"yes", "Yes"}, // TRANSLATE
         {"no", "No"}, // TRANSLATE
         {"confirm", "Confirm"}, // TRANSLATE
         {"settings", "⚙ Settings"}, // TRANSLATE
         {"missing_config", "Configuration Missing"}, // TRANSLATE
         {"config_missing_msg", "Configuration file not found, create default configuration?\n\nSelect 'Yes' to create config file and enter settings,\nSelect 'No' to exit."}, // TRANSLATE
         {"config_not_saved", "Configuration Not Saved"}, // TRANSLATE
         {"config_not_saved_msg", "Configuration file not created, program will exit"}, // TRANSLATE
         {"config_error", "Configuration Error"}, // TRANSLATE
         {"config_error_msg", "config.json format incorrect\n\nPlease check JSON format\nProgram will exit"}, // TRANSLATE
         {"incomplete_config", "Incomplete Configuration"}, // TRANSLATE
         {"incomplete_config_msg", "Missing required configuration items: {}\n\nEdit configuration now?\nSelect 'Yes' to enter settings, select 'No' to exit."}, // TRANSLATE
         {"error", "Error"}, // TRANSLATE
         {"error_msg", "Unable to load configuration"}, // TRANSLATE
         {"save_success", "Save Successful"}, // TRANSLATE
         {"save_failed", "Save Failed"}, // TRANSLATE
         {"analysis_start", ">>> AI Analysis Streaming Started..."}, // TRANSLATE
         {"analysis_complete", ">>> Analysis Complete <<<"}, // TRANSLATE
         {"analysis_error", "!!! Analysis Error: {} !!!"}, // TRANSLATE
         {"operation_failed", "Operation Failed"}, // TRANSLATE
         {"time", "Temps"},
         {"open", "Ouverture"},
         {"high", "Haut"},
         {"low", "Bas"},
         {"close", "Clôture"},
         {"volume", "Volume"},
         {"amount", "Montant"},
         {"request", "Request"}, // TRANSLATE
         {"data", "Data"}, // TRANSLATE
         {"processed", "Processed"}, // TRANSLATE
         {"items", "items"}, // TRANSLATE
         {"save_to", "Save to"}, // TRANSLATE
         {"data_saved_to", "Data saved to"}, // TRANSLATE
         {"time_used", "Time used"}, // TRANSLATE
         {"data_received", "Data received"}, // TRANSLATE
         {"checking_data_order", "Checking data order"}, // TRANSLATE
         {"empty_data", "Empty data received"}, // TRANSLATE
         {"ai_analysis_data", "Analyse de données IA"},
         {"generate_time", "Heure de génération"},
         {"data_file", "Fichier de données"},
         {"data_receive_complete", ">>> Réception des données terminée <<<"},
         {"data_lines", "lignes"},
         {"ai_analysis_result", "Résultat de l'analyse IA"},
         {"reading_data_file", "Reading data file..."}, // TRANSLATE
         {"sending_to_ai", "Sending to AI..."}, // TRANSLATE
         {"analyze_trend", "Please analyze the trend of the following K-line data"}, // TRANSLATE
         {"analyzing", "Analyzing..."}, // TRANSLATE
         {"receiving_ai_response", "Receiving AI response..."}, // TRANSLATE
         {"generating_report", "Generating report..."}, // TRANSLATE
         {"error_occurred", "Error occurred"}, // TRANSLATE
     }},
    {"de",
     {
         {"title", "Datenabruf- und Analysetool"},
         {"config_title", "Configuration Settings"}, // TRANSLATE
         {"api_key", "API Key"}, // TRANSLATE
         {"base_url", "API Base URL"}, // TRANSLATE
         {"model", "Model Name"}, // TRANSLATE
         {"ai_role", "AI Role Setting"}, // TRANSLATE
         {"cancel", "Cancel"}, // TRANSLATE
         {"save_config", "Save Configuration"}, // TRANSLATE
         {"reset_defaults", "Reset Defaults"}, // TRANSLATE
         {"progress_title", "Processing Progress"}, // TRANSLATE
         {"ready", "Ready to start..."}, // TRANSLATE
         {"download_data", "Downloading data..."}, // TRANSLATE
         {"processing_data", "Processing data..."}, // TRANSLATE
         {"saving_data", "Saving data..."}, // TRANSLATE
         {"download_complete", "Download complete"}, // TRANSLATE
         {"analyze_title", "AI Data Analysis"}, // TRANSLATE
         {"save_data", "Save Data"}, // TRANSLATE
         {"input_title", "K-line Download Analysis Tool"}, // TRANSLATE
         {"input_prompt", "Please enter parameters to start analysis"}, // TRANSLATE
         {"symbol_id", "Symbol ID (e.g. BTC,ETH):"}, // TRANSLATE
         {"symbol_type", "Symbol Type:"}, // TRANSLATE
         {"spot", "Spot(USDT)"}, // TRANSLATE
         {"swap", "Perpetual Swap(USDT-SWAP)"}, // TRANSLATE
         {"timeframe", "Timeframe (e.g. 15m,1H,1D):"}, // TRANSLATE
         {"limit", "Data Limit (e.g. 100,200):"}, // TRANSLATE
         {"analyze", "Enable AI Analysis:"}, // TRANSLATE
         {"yes", "Yes"}, // TRANSLATE
         {"no", "No"}, // TRANSLATE
         {"confirm", "Confirm"}, // TRANSLATE
         {"settings", "⚙ Settings"}, // TRANSLATE
         {"missing_config", "Configuration Missing"}, // TRANSLATE
         {"config_missing_msg", "Configuration file not found, create default configuration?\n\nSelect 'Yes' to create config file and enter settings,\nSelect 'No' to exit."}, // TRANSLATE
         {"config_not_saved", "Configuration Not Saved"}, // TRANSLATE
         {"config_not_saved_msg", "Configuration file not created, program will exit"}, // TRANSLATE
         {"config_error", "Configuration Error"}, // TRANSLATE
         {"config_error_msg", "config.json format incorrect\n\nPlease check JSON format\nProgram will exit"}, // TRANSLATE
         {"incomplete_config", "Incomplete Configuration"}, // TRANSLATE
         {"incomplete_config_msg", "Missing required configuration items: {}\n\nEdit configuration now?\nSelect 'Yes' to enter settings, select 'No' to exit."}, // TRANSLATE
         {"error", "Error"}, // TRANSLATE
         {"error_msg", "Unable to load configuration"}, // TRANSLATE
         {"save_success", "Save Successful"}, // TRANSLATE
         {"save_failed", "Save Failed"}, // TRANSLATE
         {"analysis_start", ">>> AI Analysis Streaming Started..."}, // TRANSLATE
         {"analysis_complete", ">>> Analysis Complete <<<"}, // TRANSLATE
         {"analysis_error", "!!! Analysis Error: {} !!!"}, // TRANSLATE
         {"operation_failed", "Operation Failed"}, // TRANSLATE
         {"time", "Zeit"},
         {"open", "Eröffnung"},
         {"high", "Hoch"},
         {"low", "Tief"},
         {"close", "Schluss"},
         {"volume", "Volumen"},
         {"amount", "Betrag"},
         {"request", "Request"}, // TRANSLATE
         {"data", "Data"}, // TRANSLATE
         {"processed", "Processed"}, // TRANSLATE
         {"items", "items"}, // TRANSLATE
         {"save_to", "Save to"}, // TRANSLATE
         {"data_saved_to", "Data saved to"}, // TRANSLATE
         {"time_used", "Time used"}, // TRANSLATE
         {"data_received", "Data received"}, // TRANSLATE
         {"checking_data_order", "Checking data order"}, // TRANSLATE
         {"empty_data", "Empty data received"}, // TRANSLATE
         {"ai_analysis_data", "AI-Datenanalyse"},
         {"generate_time", "Generierungszeit"},
         {"data_file", "Datendatei"},
         {"data_receive_complete", ">>> Datenempfang abgeschlossen <<<"},
         {"data_lines", "Zeilen"},
         {"ai_analysis_result", "AI-Analyseergebnis"},
         {"reading_data_file", "Reading data file..."}, // TRANSLATE
         {"sending_to_ai", "Sending to AI..."}, // TRANSLATE
         {"analyze_trend", "Please analyze the trend of the following K-line data"}, // TRANSLATE
         {"analyzing", "Analyzing..."}, // TRANSLATE
         {"receiving_ai_response", "Receiving AI response..."}, // TRANSLATE
         {"generating_report", "Generating report..."}, // TRANSLATE
         {"error_occurred", "Error occurred"}, // TRANSLATE
     }},
    {"es",
     {
         {"title", "Herramienta de adquisición y análisis de datos"},
         {"config_title", "Configuration Settings"}, // TRANSLATE
         {"api_key", "API Key"}, // TRANSLATE
         {"base_url", "API Base URL"}, // TRANSLATE
         {"model", "Model Name"}, // TRANSLATE
         {"ai_role", "AI Role Setting"}, // TRANSLATE
         {"cancel", "Cancel"}, // TRANSLATE
         {"save_config", "Save Configuration"}, // TRANSLATE
         {"reset_defaults", "Reset Defaults"}, // TRANSLATE
         {"progress_title", "Processing Progress"}, // TRANSLATE
         {"ready", "Ready to start..."}, // TRANSLATE
         {"download_data", "Downloading data..."}, // TRANSLATE
         {"processing_data", "Processing data..."}, // TRANSLATE
         {"saving_data", "Saving data..."}, // TRANSLATE
         {"download_complete", "Download complete"}, // TRANSLATE
         {"analyze_title", "AI Data Analysis"}, // TRANSLATE
         {"save_data", "Save Data"}, // TRANSLATE
         {"input_title", "K-line Download Analysis Tool"}, // TRANSLATE
         {"input_prompt", "Please enter parameters to start analysis"}, // TRANSLATE
         {"symbol_id", "Symbol ID (e.g. BTC,ETH):"}, // TRANSLATE
         {"symbol_type", "Symbol Type:"}, // TRANSLATE
         {"spot", "Spot(USDT)"}, // TRANSLATE
         {"swap", "Perpetual Swap(USDT-SWAP)"}, // TRANSLATE
         {"timeframe", "Timeframe (e.g. 15m,1H,1D):"}, // TRANSLATE
         {"limit", "Data Limit (e.g. 100,200):"}, // TRANSLATE
         {"analyze", "Enable AI Analysis:"}, // TRANSLATE
         {"yes", "Yes"}, // TRANSLATE
         {"no", "No"}, // TRANSLATE
         {"confirm", "Confirm"}, // TRANSLATE
         {"settings", "⚙ Settings"}, // TRANSLATE
         {"missing_config", "Configuration Missing"}, // TRANSLATE
         {"config_missing_msg", "Configuration file not found, create default configuration?\n\nSelect 'Yes' to create config file and enter settings,\nSelect 'No' to exit."}, // TRANSLATE
         {"config_not_saved", "Configuration Not Saved"}, // TRANSLATE
         {"config_not_saved_msg", "Configuration file not created, program will exit"}, // TRANSLATE
         {"config_error", "Configuration Error"}, // TRANSLATE
         {"config_error_msg", "config.json format incorrect\n\nPlease check JSON format\nProgram will exit"}, // TRANSLATE
         {"incomplete_config", "Incomplete Configuration"}, // TRANSLATE
         {"incomplete_config_msg", "Missing required configuration items: {}\n\nEdit configuration now?\nSelect 'Yes' to enter settings, select 'No' to exit."}, // TRANSLATE
         {"error", "Error"}, // TRANSLATE
         {"error_msg", "Unable to load configuration"}, // TRANSLATE
         {"save_success", "Save Successful"}, // TRANSLATE
         {"save_failed", "Save Failed"}, // TRANSLATE
         {"analysis_start", ">>> AI Analysis Streaming Started..."}, // TRANSLATE
         {"analysis_complete", ">>> Analysis Complete <<<"}, // TRANSLATE
         {"analysis_error", "!!! Analysis Error: {} !!!"}, // TRANSLATE
         {"operation_failed", "Operation Failed"}, // TRANSLATE
         {"time", "Tiempo"},
         {"open", "Apertura"},
         {"high", "Alto"},
         {"low", "Bajo"},
         {"close", "Cierre"},
         {"volume", "Volumen"},
         {"amount", "Monto"},
         {"request", "Request"}, // TRANSLATE
         {"data", "Data"}, // TRANSLATE
         {"processed", "Processed"}, // TRANSLATE
         {"items", "items"}, // TRANSLATE
         {"save_to", "Save to"}, // TRANSLATE
         {"data_saved_to", "Data saved to"}, // TRANSLATE
         {"time_used", "Time used"}, // TRANSLATE
         {"data_received", "Data received"}, // TRANSLATE
         {"checking_data_order", "Checking data order"}, // TRANSLATE
         {"empty_data", "Empty data received"}, // TRANSLATE
         {"ai_analysis_data", "Análisis de datos IA"},
         {"generate_time", "Tiempo generado"},
         {"data_file", "Archivo de datos"},
         {"data_receive_complete", ">>> Recepción de datos completada <<<"},
         {"data_lines", "líneas"},
         {"ai_analysis_result", "Resultado de análisis IA"},
         {"reading_data_file", "Reading data file..."}, // TRANSLATE
         {"sending_to_ai", "Sending to AI..."}, // TRANSLATE
         {"analyze_trend", "Please analyze the trend of the following K-line data"}, // TRANSLATE
         {"analyzing", "Analyzing..."}, // TRANSLATE
         {"receiving_ai_response", "Receiving AI response..."}, // TRANSLATE
         {"generating_report", "Generating report..."}, // TRANSLATE
         {"error_occurred", "Error occurred"}, // TRANSLATE
     }},
    {"ru",
     {
         {"title", "Инструмент сбора и анализа данных"},
         {"config_title", "Configuration Settings"}, // TRANSLATE
         {"api_key", "API Key"}, // TRANSLATE
         {"base_url", "API Base URL"}, // TRANSLATE
         {"model", "Model Name"}, // TRANSLATE
         {"ai_role", "AI Role Setting"}, // TRANSLATE
         {"cancel", "Cancel"}, // TRANSLATE
         {"save_config", "Save Configuration"}, // TRANSLATE
         {"reset_defaults", "Reset Defaults"}, // TRANSLATE
         {"progress_title", "Processing Progress"}, // TRANSLATE
         {"ready", "Ready to start..."}, // TRANSLATE
         {"download_data", "Downloading data..."}, // TRANSLATE
         {"processing_data", "Processing data..."}, // TRANSLATE
         {"saving_data", "Saving data..."}, // TRANSLATE
         {"download_complete", "Download complete"}, // TRANSLATE
         {"analyze_title", "AI Data Analysis"}, // TRANSLATE
         {"save_data", "Save Data"}, // TRANSLATE
         {"input_title", "K-line Download Analysis Tool"}, // TRANSLATE
         {"input_prompt", "Please enter parameters to start analysis"}, // TRANSLATE
         {"symbol_id", "Symbol ID (e.g. BTC,ETH):"}, // TRANSLATE
         {"symbol_type", "Symbol Type:"}, // TRANSLATE
         {"spot", "Spot(USDT)"}, // TRANSLATE
         {"swap", "Perpetual Swap(USDT-SWAP)"}, // TRANSLATE
         {"timeframe", "Timeframe (e.g. 15m,1H,1D):"}, // TRANSLATE
         {"limit", "Data Limit (e.g. 100,200):"}, // TRANSLATE
         {"analyze", "Enable AI Analysis:"}, // TRANSLATE
         {"yes", "Yes"}, // TRANSLATE
         {"no", "No"}, // TRANSLATE
         {"confirm", "Confirm"}, // TRANSLATE
         {"settings", "⚙ Settings"}, // TRANSLATE
         {"missing_config", "Configuration Missing"}, // TRANSLATE
         {"config_missing_msg", "Configuration file not found, create default configuration?\n\nSelect 'Yes' to create config file and enter settings,\nSelect 'No' to exit."}, // TRANSLATE
         {"config_not_saved", "Configuration Not Saved"}, // TRANSLATE
         {"config_not_saved_msg", "Configuration file not created, program will exit"}, // TRANSLATE
         {"config_error", "Configuration Error"}, // TRANSLATE
         {"config_error_msg", "config.json format incorrect\n\nPlease check JSON format\nProgram will exit"}, // TRANSLATE
         {"incomplete_config", "Incomplete Configuration"}, // TRANSLATE
         {"incomplete_config_msg", "Missing required configuration items: {}\n\nEdit configuration now?\nSelect 'Yes' to enter settings, select 'No' to exit."}, // TRANSLATE
         {"error", "Error"}, // TRANSLATE
         {"error_msg", "Unable to load configuration"}, // TRANSLATE
         {"save_success", "Save Successful"}, // TRANSLATE
         {"save_failed", "Save Failed"}, // TRANSLATE
         {"analysis_start", ">>> AI Analysis Streaming Started..."}, // TRANSLATE
         {"analysis_complete", ">>> Analysis Complete <<<"}, // TRANSLATE
         {"analysis_error", "!!! Analysis Error: {} !!!"}, // TRANSLATE
         {"operation_failed", "Operation Failed"}, // TRANSLATE
         {"time", "Время"},
         {"open", "Открытие"},
         {"high", "Максимум"},
         {"low", "Минимум"},
         {"close", "Закрытие"},
         {"volume", "Объем"},
         {"amount", "Сумма"},
         {"request", "Request"}, // TRANSLATE
         {"data", "Data"}, // TRANSLATE
         {"processed", "Processed"}, // TRANSLATE
         {"items", "items"}, // TRANSLATE
         {"save_to", "Save to"}, // TRANSLATE
         {"data_saved_to", "Data saved to"}, // TRANSLATE
         {"time_used", "Time used"}, // TRANSLATE
         {"data_received", "Data received"}, // TRANSLATE
         {"checking_data_order", "Checking data order"}, // TRANSLATE
         {"empty_data", "Empty data received"}, // TRANSLATE
         {"ai_analysis_data", "Анализ данных ИИ"},
         {"generate_time", "Время генерации"},
         {"data_file", "Файл данных"},
         {"data_receive_complete", ">>> Получение данных завершено <<<"},
         {"data_lines", "строк"},
         {"ai_analysis_result", "Результат анализа ИИ"},
         {"reading_data_file", "Reading data file..."}, // TRANSLATE
         {"sending_to_ai", "Sending to AI..."}, // TRANSLATE
         {"analyze_trend", "Please analyze the trend of the following K-line data"}, // TRANSLATE
         {"analyzing", "Analyzing..."}, // TRANSLATE
         {"receiving_ai_response", "Receiving AI response..."}, // TRANSLATE
         {"generating_report", "Generating report..."}, // TRANSLATE
         {"error_occurred", "Error occurred"}, // TRANSLATE
     }},
    {"ar",
     {
         {"title", "أداة جمع وتحليل البيانات"},
         {"config_title", "Configuration Settings"}, // TRANSLATE
         {"api_key", "API Key"}, // TRANSLATE
         {"base_url", "API Base URL"}, // TRANSLATE
         {"model", "Model Name"}, // TRANSLATE
         {"ai_role", "AI Role Setting"}, // TRANSLATE
         {"cancel", "Cancel"}, // TRANSLATE
         {"save_config", "Save Configuration"}, // TRANSLATE
         {"reset_defaults", "Reset Defaults"}, // TRANSLATE
         {"progress_title", "Processing Progress"}, // TRANSLATE
         {"ready", "Ready to start..."}, // TRANSLATE
         {"download_data", "Downloading data..."}, // TRANSLATE
         {"processing_data", "Processing data..."}, // TRANSLATE
         {"saving_data", "Saving data..."}, // TRANSLATE
         {"download_complete", "Download complete"}, // TRANSLATE
         {"analyze_title", "AI Data Analysis"}, // TRANSLATE
         {"save_data", "Save Data"}, // TRANSLATE
         {"input_title", "K-line Download Analysis Tool"}, // TRANSLATE
         {"input_prompt", "Please enter parameters to start analysis"}, // TRANSLATE
         {"symbol_id", "Symbol ID (e.g. BTC,ETH):"}, // TRANSLATE
         {"symbol_type", "Symbol Type:"}, // TRANSLATE
         {"spot", "Spot(USDT)"}, // TRANSLATE
         {"swap", "Perpetual Swap(USDT-SWAP)"}, // TRANSLATE
         {"timeframe", "Timeframe (e.g. 15m,1H,1D):"}, // TRANSLATE
         {"limit", "Data Limit (e.g. 100,200):"}, // TRANSLATE
         {"analyze", "Enable AI Analysis:"}, // TRANSLATE
         {"yes", "Yes"}, // TRANSLATE
         {"no", "No"}, // TRANSLATE
         {"confirm", "Confirm"}, // TRANSLATE
         {"settings", "⚙ Settings"}, // TRANSLATE
         {"missing_config", "Configuration Missing"}, // TRANSLATE
         {"config_missing_msg", "Configuration file not found, create default configuration?\n\nSelect 'Yes' to create config file and enter settings,\nSelect 'No' to exit."}, // TRANSLATE
         {"config_not_saved", "Configuration Not Saved"}, // TRANSLATE
         {"config_not_saved_msg", "Configuration file not created, program will exit"}, // TRANSLATE
         {"config_error", "Configuration Error"}, // TRANSLATE
         {"config_error_msg", "config.json format incorrect\n\nPlease check JSON format\nProgram will exit"}, // TRANSLATE
         {"incomplete_config", "Incomplete Configuration"}, // TRANSLATE
         {"incomplete_config_msg", "Missing required configuration items: {}\n\nEdit configuration now?\nSelect 'Yes' to enter settings, select 'No' to exit."}, // TRANSLATE
         {"error", "Error"}, // TRANSLATE
         {"error_msg", "Unable to load configuration"}, // TRANSLATE
         {"save_success", "Save Successful"}, // TRANSLATE
         {"save_failed", "Save Failed"}, // TRANSLATE
         {"analysis_start", ">>> AI Analysis Streaming Started..."}, // TRANSLATE
         {"analysis_complete", ">>> Analysis Complete <<<"}, // TRANSLATE
         {"analysis_error", "!!! Analysis Error: {} !!!"}, // TRANSLATE
         {"operation_failed", "Operation Failed"}, // TRANSLATE
         {"time", "الوقت"},
         {"open", "فتح"},
         {"high", "عالي"},
         {"low", "منخفض"},
         {"close", "إغلاق"},
         {"volume", "حجم"},
         {"amount", "مبلغ"},
         {"request", "Request"}, // TRANSLATE
         {"data", "Data"}, // TRANSLATE
         {"processed", "Processed"}, // TRANSLATE
         {"items", "items"}, // TRANSLATE
         {"save_to", "Save to"}, // TRANSLATE
         {"data_saved_to", "Data saved to"}, // TRANSLATE
         {"time_used", "Time used"}, // TRANSLATE
         {"data_received", "Data received"}, // TRANSLATE
         {"checking_data_order", "Checking data order"}, // TRANSLATE
         {"empty_data", "Empty data received"}, // TRANSLATE
         {"ai_analysis_data", "تحليل بيانات الذكاء الاصطناعي"},
         {"generate_time", "وقت التوليد"},
         {"data_file", "ملف البيانات"},
         {"data_receive_complete", ">>> اكتمل استلام البيانات <<<"},
         {"data_lines", "أسطر"},
         {"ai_analysis_result", "نتيجة تحليل الذكاء الاصطناعي"},
         {"reading_data_file", "Reading data file..."}, // TRANSLATE
         {"sending_to_ai", "Sending to AI..."}, // TRANSLATE
         {"analyze_trend", "Please analyze the trend of the following K-line data"}, // TRANSLATE
         {"analyzing", "Analyzing..."}, // TRANSLATE
         {"receiving_ai_response", "Receiving AI response..."}, // TRANSLATE
         {"generating_report", "Generating report..."}, // TRANSLATE
         {"error_occurred", "Error occurred"}, // TRANSLATE
     }},
    {"pt",
     {
         {"title", "Ferramenta de Aquisição e Análise de Dados"},
         {"config_title", "Configuration Settings"}, // TRANSLATE
         {"api_key", "API Key"}, // TRANSLATE
         {"base_url", "API Base URL"}, // TRANSLATE
         {"model", "Model Name"}, // TRANSLATE
         {"ai_role", "AI Role Setting"}, // TRANSLATE
         {"cancel", "Cancel"}, // TRANSLATE
         {"save_config", "Save Configuration"}, // TRANSLATE
         {"reset_defaults", "Reset Defaults"}, // TRANSLATE
         {"progress_title", "Processing Progress"}, // TRANSLATE
         {"ready", "Ready to start..."}, // TRANSLATE
         {"download_data", "Downloading data..."}, // TRANSLATE
         {"processing_data", "Processing data..."}, // TRANSLATE
         {"saving_data", "Saving data..."}, // TRANSLATE
         {"download_complete", "Download complete"}, // TRANSLATE
         {"analyze_title", "AI Data Analysis"}, // TRANSLATE
         {"save_data", "Save Data"}, // TRANSLATE
         {"input_title", "K-line Download Analysis Tool"}, // TRANSLATE
         {"input_prompt", "Please enter parameters to start analysis"}, // TRANSLATE
         {"symbol_id", "Symbol ID (e.g. BTC,ETH):"}, // TRANSLATE
         {"symbol_type", "Symbol Type:"}, // TRANSLATE
         {"spot", "Spot(USDT)"}, // TRANSLATE
         {"swap", "Perpetual Swap(USDT-SWAP)"}, // TRANSLATE
         {"timeframe", "Timeframe (e.g. 15m,1H,1D):"}, // TRANSLATE
         {"limit", "Data Limit (e.g. 100,200):"}, // TRANSLATE
         {"analyze", "Enable AI Analysis:"}, // TRANSLATE
         {"yes", "Yes"}, // TRANSLATE
         {"no", "No"}, // TRANSLATE
         {"confirm", "Confirm"}, // TRANSLATE
         {"settings", "⚙ Settings"}, // TRANSLATE
         {"missing_config", "Configuration Missing"}, // TRANSLATE
         {"config_missing_msg", "Configuration file not found, create default configuration?\n\nSelect 'Yes' to create config file and enter settings,\nSelect 'No' to exit."}, // TRANSLATE
         {"config_not_saved", "Configuration Not Saved"}, // TRANSLATE
         {"config_not_saved_msg", "Configuration file not created, program will exit"}, // TRANSLATE
         {"config_error", "Configuration Error"}, // TRANSLATE
         {"config_error_msg", "config.json format incorrect\n\nPlease check JSON format\nProgram will exit"}, // TRANSLATE
         {"incomplete_config", "Incomplete Configuration"}, // TRANSLATE
         {"incomplete_config_msg", "Missing required configuration items: {}\n\nEdit configuration now?\nSelect 'Yes' to enter settings, select 'No' to exit."}, // TRANSLATE
         {"error", "Error"}, // TRANSLATE
         {"error_msg", "Unable to load configuration"}, // TRANSLATE
         {"save_success", "Save Successful"}, // TRANSLATE
         {"save_failed", "Save Failed"}, // TRANSLATE
         {"analysis_start", ">>> AI Analysis Streaming Started..."}, // TRANSLATE
         {"analysis_complete", ">>> Analysis Complete <<<"}, // TRANSLATE
         {"analysis_error", "!!! Analysis Error: {} !!!"}, // TRANSLATE
         {"operation_failed", "Operation Failed"}, // TRANSLATE
         {"time", "Tempo"},
         {"open", "Abertura"},
         {"high", "Alta"},
         {"low", "Baixa"},
         {"close", "Fechamento"},
         {"volume", "Volume"},
         {"amount", "Quantidade"},
         {"request", "Request"}, // TRANSLATE
         {"data", "Data"}, // TRANSLATE
         {"processed", "Processed"}, // TRANSLATE
         {"items", "items"}, // TRANSLATE
         {"save_to", "Save to"}, // TRANSLATE
         {"data_saved_to", "Data saved to"}, // TRANSLATE
         {"time_used", "Time used"}, // TRANSLATE
         {"data_received", "Data received"}, // TRANSLATE
         {"checking_data_order", "Checking data order"}, // TRANSLATE
         {"empty_data", "Empty data received"}, // TRANSLATE
         {"ai_analysis_data", "Análise de Dados IA"},
         {"generate_time", "Tempo Gerado"},
         {"data_file", "Arquivo de Dados"},
         {"data_receive_complete", ">>> Recebimento de Dados Concluído <<<"},
         {"data_lines", "linhas"},
         {"ai_analysis_result", "Resultado da Análise IA"},
         {"reading_data_file", "Reading data file..."}, // TRANSLATE
         {"sending_to_ai", "Sending to AI..."}, // TRANSLATE
         {"analyze_trend", "Please analyze the trend of the following K-line data"}, // TRANSLATE
         {"analyzing", "Analyzing..."}, // TRANSLATE
         {"receiving_ai_response", "Receiving AI response..."}, // TRANSLATE
         {"generating_report", "Generating report..."}, // TRANSLATE
         {"error_occurred", "Error occurred"}, // TRANSLATE
     }},
    {"it",
     {
         {"title", "Strumento di Acquisizione e Analisi Dati"},
         {"config_title", "Configuration Settings"}, // TRANSLATE
         {"api_key", "API Key"}, // TRANSLATE
         {"base_url", "API Base URL"}, // TRANSLATE
         {"model", "Model Name"}, // TRANSLATE
         {"ai_role", "AI Role Setting"}, // TRANSLATE
         {"cancel", "Cancel"}, // TRANSLATE
         {"save_config", "Save Configuration"}, // TRANSLATE
         {"reset_defaults", "Reset Defaults"}, // TRANSLATE
         {"progress_title", "Processing Progress"}, // TRANSLATE
         {"ready", "Ready to start..."}, // TRANSLATE
         {"download_data", "Downloading data..."}, // TRANSLATE
         {"processing_data", "Processing data..."}, // TRANSLATE
         {"saving_data", "Saving data..."}, // TRANSLATE
         {"download_complete", "Download complete"}, // TRANSLATE
         {"analyze_title", "AI Data Analysis"}, // TRANSLATE
         {"save_data", "Save Data"}, // TRANSLATE
         {"input_title", "K-line Download Analysis Tool"}, // TRANSLATE
         {"input_prompt", "Please enter parameters to start analysis"}, // TRANSLATE
         {"symbol_id", "Symbol ID (e.g. BTC,ETH):"}, // TRANSLATE
         {"symbol_type", "Symbol Type:"}, // TRANSLATE
         {"spot", "Spot(USDT)"}, // TRANSLATE
         {"swap", "Perpetual Swap(USDT-SWAP)"}, // TRANSLATE
         {"timeframe", "Timeframe (e.g. 15m,1H,1D):"}, // TRANSLATE
         {"limit", "Data Limit (e.g. 100,200):"}, // TRANSLATE
         {"analyze", "Enable AI Analysis:"}, // TRANSLATE
         {"yes", "Yes"}, // TRANSLATE
         {"no", "No"}, // TRANSLATE
         {"confirm", "Confirm"}, // TRANSLATE
         {"settings", "⚙ Settings"}, // TRANSLATE
         {"missing_config", "Configuration Missing"}, // TRANSLATE
         {"config_missing_msg", "Configuration file not found, create default configuration?\n\nSelect 'Yes' to create config file and enter settings,\nSelect 'No' to exit."}, // TRANSLATE
         {"config_not_saved", "Configuration Not Saved"}, // TRANSLATE
         {"config_not_saved_msg", "Configuration file not created, program will exit"}, // TRANSLATE
         {"config_error", "Configuration Error"}, // TRANSLATE
         {"config_error_msg", "config.json format incorrect\n\nPlease check JSON format\nProgram will exit"}, // TRANSLATE
         {"incomplete_config", "Incomplete Configuration"}, // TRANSLATE
         {"incomplete_config_msg", "Missing required configuration items: {}\n\nEdit configuration now?\nSelect 'Yes' to enter settings, select 'No' to exit."}, // TRANSLATE
         {"error", "Error"}, // TRANSLATE
         {"error_msg", "Unable to load configuration"}, // TRANSLATE
         {"save_success", "Save Successful"}, // TRANSLATE
         {"save_failed", "Save Failed"}, // TRANSLATE
         {"analysis_start", ">>> AI Analysis Streaming Started..."}, // TRANSLATE
         {"analysis_complete", ">>> Analysis Complete <<<"}, // TRANSLATE
         {"analysis_error", "!!! Analysis Error: {} !!!"}, // TRANSLATE
         {"operation_failed", "Operation Failed"}, // TRANSLATE
         {"time", "Tempo"},
         {"open", "Apertura"},
         {"high", "Massimo"},
         {"low", "Minimo"},
         {"close", "Chiusura"},
         {"volume", "Volume"},
         {"amount", "Importo"},
         {"request", "Request"}, // TRANSLATE
         {"data", "Data"}, // TRANSLATE
         {"processed", "Processed"}, // TRANSLATE
         {"items", "items"}, // TRANSLATE
         {"save_to", "Save to"}, // TRANSLATE
         {"data_saved_to", "Data saved to"}, // TRANSLATE
         {"time_used", "Time used"}, // TRANSLATE
         {"data_received", "Data received"}, // TRANSLATE
         {"checking_data_order", "Checking data order"}, // TRANSLATE
         {"empty_data", "Empty data received"}, // TRANSLATE
         {"ai_analysis_data", "Analisi Dati AI"},
         {"generate_time", "Tempo Generato"},
         {"data_file", "File Dati"},
         {"data_receive_complete", ">>> Ricezione Dati Completata <<<"},
         {"data_lines", "righe"},
         {"ai_analysis_result", "Risultato Analisi AI"},
         {"reading_data_file", "Reading data file..."}, // TRANSLATE
         {"sending_to_ai", "Sending to AI..."}, // TRANSLATE
         {"analyze_trend", "Please analyze the trend of the following K-line data"}, // TRANSLATE
         {"analyzing", "Analyzing..."}, // TRANSLATE
         {"receiving_ai_response", "Receiving AI response..."}, // TRANSLATE
         {"generating_report", "Generating report..."}, // TRANSLATE
         {"error_occurred", "Error occurred"}, // TRANSLATE
     }},
};

}  // namespace kd
